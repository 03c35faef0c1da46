/*
 * Sends push notifications for a channel post, first to the members it mentions and then to the
 * authors of the posts it references who were not mentioned. resolve_mentions supplies the
 * mentioned ids in first-mention order. wants_push filters each recipient, and push_for builds one
 * notification. Each notification goes to push_after_commit along with the database and the
 * server's push provider. The poster never receives a push about their own post.
 */
#include "server/channels/posting_pushes.h"

#include <algorithm>

#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/channels/channel_manager.h"
#include "server/channels/posting_rules.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "server/integrations/push_provider.h"
#include "server/social/preference_store.h"

namespace orvane::server::channels {

namespace {

// Offline, able to read the channel, and not in mode "all".
bool wants_push(OrvaneServer& server, uint32_t user_id, uint32_t channel_id) {
    // The checks short-circuit in this order, so the database read of the member's channel mode
    // happens only for offline members who hold READ_HISTORY.
    return server.is_user_offline(user_id) &&
           auth::has_channel_right(server, user_id, channel_id, READ_HISTORY) &&
           social::channel_mode(*server.db, user_id, channel_id) != "all";
}

PushNotification push_for(const PostedMessage& post, uint32_t user_id, const std::string& channel,
                          const char* nameless_title, const char* what) {
    PushNotification p;
    p.user_id = user_id;
    // A channel with an empty stored name gets the caller's fallback title, such as "New mention";
    // otherwise the title is "#" and the name, as in "#general".
    p.title = channel.empty() ? nameless_title : "#" + channel;
    p.body = post.author_name + what;
    p.category = "mention";
    p.channel_id = post.channel_id;
    p.badge = 1;
    // Both ids travel as decimal strings, and std::to_string keeps every digit of the 64-bit
    // message id.
    p.data = {{"channel_id", std::to_string(post.channel_id)}, {"message_id", std::to_string(post.message_id)}};
    return p;
}

}  // namespace

void send_post_pushes(OrvaneServer& server, const PostedMessage& post, const std::vector<PostRef>& post_refs) {
    const std::vector<uint32_t> mentioned = resolve_mentions(*server.db, post.content);
    // Returning here also skips the channel-name lookup when there is no one to notify.
    if (mentioned.empty() && post_refs.empty()) return;
    const std::string channel = server.channels->stored_name(post.channel_id);

    for (uint32_t user : mentioned) {
        // Self-mentions and filtered members are skipped, but they stay in `mentioned`, so a
        // reference to their posts below cannot reach them either.
        if (user == post.author_id || !wants_push(server, user, post.channel_id)) continue;
        push_after_commit(*server.db, *server.push, push_for(post, user, channel, "New mention", " mentioned you"));
    }
    // A member mentioned and referenced gets the mention's push alone, pushed or not.
    std::vector<uint32_t> notified = mentioned;
    for (const PostRef& ref : post_refs) {
        const uint32_t author = ref.author_id;
        if (author == 0 || author == post.author_id) continue;
        // An author is recorded as notified before wants_push runs, so two references to one
        // author's posts lead to one decision and one push at most.
        if (std::find(notified.begin(), notified.end(), author) != notified.end()) continue;
        notified.push_back(author);
        if (!wants_push(server, author, post.channel_id)) continue;
        push_after_commit(*server.db, *server.push, push_for(post, author, channel, "New reply", " replied to your post"));
    }
}

}  // namespace orvane::server::channels
