/*
 * Gives thread handlers a rights-checked thread lookup, in which a refused thread reads as an
 * unknown one, and builds the client form of a thread and of a channel's thread list.
 * `build_thread_list` adds each thread's reply count and, for a nonzero viewer, that viewer's
 * subscription and mute flags to `describe_thread`'s fields.
 */
#include "server/channels/thread_access.h"

#include <utility>

#include "server/auth/rights.h"
#include "server/net/client_session.h"
#include "server/core/orvane_server.h"

namespace orvane::server::channels {

ThreadManager::ThreadInfo require_thread_access(OrvaneServer& server, const ClientSession& session,
                                                uint64_t thread_id, uint64_t wanted) {
    ThreadManager::ThreadInfo thread = server.threads->get_thread_info(thread_id);
    // Only a found thread is checked, so an unknown id costs no rights lookup.
    if (thread.found && !auth::has_channel_right(server, session.user_id, thread.channel_id, wanted))
        thread.found = false;
    return thread;
}

ThreadDescriptor describe_thread(const ThreadManager::ThreadInfo& thread, std::string creator_name) {
    ThreadDescriptor d;
    d.thread_id = thread.id;
    d.channel_id = thread.channel_id;
    d.parent_message_id = thread.parent_message_id;
    d.title = thread.title;
    d.creator_id = thread.creator_id;
    d.creator_name = std::move(creator_name);
    d.created_at = thread.created_at;
    d.last_activity_at = thread.last_activity_at;
    d.is_temporary = thread.is_temporary;
    d.is_archived = thread.is_archived;
    return d;
}

ThreadListResponse build_thread_list(OrvaneServer& server, uint32_t channel_id, uint32_t viewer_id) {
    ThreadManager& store = *server.threads;
    ThreadListResponse list;
    list.channel_id = channel_id;
    // `true` keeps archived threads, and the list order comes from `get_channel_threads`
    // unchanged.
    for (const ThreadManager::ThreadInfo& thread : store.get_channel_threads(channel_id, true)) {
        ThreadDescriptor& d = list.threads.emplace_back(
            describe_thread(thread, store.get_creator_username(thread.creator_id)));
        d.reply_count = static_cast<uint32_t>(store.get_reply_count(thread.id));
        // Viewer 0 skips two lookups per thread.
        if (viewer_id == 0) continue;
        d.subscribed = store.is_subscribed(thread.id, viewer_id);
        d.muted = store.is_muted(thread.id, viewer_id);
    }
    return list;
}

}  // namespace orvane::server::channels
