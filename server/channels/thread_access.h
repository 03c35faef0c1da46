// The two thread helpers every thread handler leans on: whether the caller may
// use a thread, and a channel's thread list as clients see it. Main thread only.
#pragma once

#include <cstdint>

#include "common/protocol/thread_records.h"
#include "server/channels/thread_manager.h"
#include "server/core/server_fwd.h"

namespace orvane::server::channels {

// The thread, with `found` cleared when the caller cannot see its channel or
// lacks `wanted` there (0 = visibility only; an administrator holds only its
// roles' bits): an unknown thread and a refused one look the same.
ThreadManager::ThreadInfo require_thread_access(OrvaneServer& server, const ClientSession& session,
                                                uint64_t thread_id, uint64_t wanted);

// The channel's threads, archived ones included (open first, most recently
// active first; see ThreadManager::get_channel_threads). The subscription and
// mute flags are the viewer's, and 0 without one (viewer 0). Up to four
// statements per thread.
ThreadListResponse build_thread_list(OrvaneServer& server, uint32_t channel_id, uint32_t viewer_id);

// A thread row as clients see it, without viewer flags or reply count.
ThreadDescriptor describe_thread(const ThreadManager::ThreadInfo& thread, std::string creator_name);

}  // namespace orvane::server::channels
