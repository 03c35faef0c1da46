// Sends the scheduled messages that are due. The author is checked again at
// firing time, since rights may have changed since the row was made; slow
// mode and the rate limit postpone a row rather than drop it.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "common/clock.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/schedule_poll_records.h"
#include "server/admin/automod_hook.h"
#include "server/admin/member_gate.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/auth/role_manager.h"
#include "server/channels/channel_manager.h"
#include "server/channels/fanout_budget.h"
#include "server/channels/message_store.h"
#include "server/channels/posting_rules.h"
#include "server/channels/scheduled_store.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/integrations/outgoing_webhooks.h"

namespace orvane::server {

namespace {

// Relay ids of encrypted scheduled posts: a range apart from stored ids and
// from live relayed posts, starting again at every start.
std::atomic<uint64_t> sched_enc_counter{0x9000000000000000ULL};

void fire_broadcast(OrvaneServer& server, const channels::ScheduledRow& row) {
    to_sessions(server, MessageType::ServerNotice, ServerNotice{"[Broadcast] " + row.content});
    channels::delete_scheduled(*server.db, row.id);
    std::printf("[Scheduled] Fired broadcast #%" PRIu64 ": %s\n", row.id, row.content.c_str());
}

// Whether the author may still post the row in its channel (the role mask,
// not the channel's overrides).
bool author_may_post(OrvaneServer& server, const channels::ScheduledRow& row, const channels::ScheduledAuthor& a) {
    const uint32_t user = row.user_id;
    if (a.banned || a.disabled) return false;
    if (!auth::has_server_right(server, user, SEND_MESSAGES) || server.roles->is_text_muted(user)) return false;
    const std::optional<ChannelManager::StoredPrivacy> privacy = server.channels->stored_privacy(row.channel_id);
    if (privacy) {
        if (!privacy->exists) return false;
        const bool member = server.channels->is_channel_member(row.channel_id, user);
        if (privacy->is_encrypted && !member) return false;
        if (privacy->is_private && !privacy->is_encrypted && !member &&
            !auth::is_administrator(server, user))
            return false;
    }
    switch (server.channels->get_channel_type(row.channel_id)) {
        case ChannelType::Voice:
        case ChannelType::Media:
        case ChannelType::Forum:
            return false;
        case ChannelType::Announcements:
            return auth::has_server_right(server, user, MANAGE_CHANNELS);
        default:
            return true;
    }
}

// When slow mode or the rate limit postpones the row: the time it moves to.
std::optional<int64_t> postponed_until(OrvaneServer& server, const channels::ScheduledRow& row, int64_t now) {
    const uint32_t seconds = admin::slow_mode_sec_for(server, row.user_id, row.channel_id);
    const uint64_t key = channels::slow_mode_key(row.channel_id, row.user_id);
    if (seconds != 0) {
        const int64_t interval = int64_t{seconds} * 1000;
        const auto last = server.channels->last_post_ms.find(key);
        if (last != server.channels->last_post_ms.end() && now - last->second < interval) return last->second + interval;
    }
    // The budget first: it can refuse for long, and each retry of a row it
    // refuses must not spend one of the author's message tokens.
    if (!channels::fanout_allows(server, row.user_id, row.content.size() + row.encrypted_content.size(),
                                 channels::channel_audience(server, row.channel_id)))
        return now + 2000;
    if (!server.rate_limiter->allow(Rate::Message, std::to_string(row.user_id))) return now + 2000;
    if (seconds != 0) server.channels->last_post_ms[key] = now;
    return std::nullopt;
}

void fire_member_row(OrvaneServer& server, const channels::ScheduledRow& row, int64_t now) {
    const channels::ScheduledAuthor author = channels::read_scheduled_author(*server.db, row.user_id, now);
    if (author.name.empty()) {
        channels::delete_scheduled(*server.db, row.id);
        return;
    }
    if (!author_may_post(server, row, author)) {
        channels::delete_scheduled(*server.db, row.id);
        std::printf("[Scheduled] Dropped #%" PRIu64 " (user %u no longer authorized)\n", row.id, row.user_id);
        return;
    }
    if (const std::optional<int64_t> later = postponed_until(server, row, now)) {
        channels::reschedule(*server.db, row.id, *later);
        return;
    }

    const bool encrypted = !row.encrypted_content.empty();
    uint64_t id = 0;
    if (encrypted) {
        id = sched_enc_counter.fetch_add(1);
        server.relayed_channel_messages.remember(
            id, {row.channel_id, row.user_id, author.name, now, RelayedMessageLog::hash(row.encrypted_content), 0});
    } else {
        id = server.messages->store_message(row.channel_id, row.user_id, row.content, now, 0, 0, 0, "");
        if (id == 0) return;  // the next run tries again
        admin::run_automod(server, row.user_id, author.name, row.channel_id, id, row.content);
    }

    TextMessageBroadcast b;
    b.message_id = id;
    b.channel_id = row.channel_id;
    b.sender_id = row.user_id;
    b.sender_name = author.name;
    b.content = row.content;
    b.encrypted_content = row.encrypted_content;
    b.timestamp = now;
    to_channel(server, row.channel_id, MessageType::TextMessageBroadcast, b);
    if (!encrypted) {
        integrations::fire_outgoing_webhooks(server, row.channel_id, id, row.user_id, author.name, row.content, now, 0);
    }
    to_user(server, row.user_id, MessageType::ScheduledMessageFired,
            ScheduledMessageFired{row.id, row.channel_id, id & 0xFFFFFFFFULL});
    channels::delete_scheduled(*server.db, row.id);
    std::printf("[Scheduled] Fired message #%" PRIu64 " for user %s in channel %u\n", row.id, author.name.c_str(),
                row.channel_id);
}

}  // namespace

void OrvaneServer::sweep_scheduled_messages() {
    const int64_t now = now_ms();
    const std::optional<std::vector<channels::ScheduledRow>> rows = channels::due_scheduled(*db, now);
    if (!rows) return;
    for (const channels::ScheduledRow& row : *rows) {
        if (row.channel_id == channels::BROADCAST_CHANNEL) fire_broadcast(*this, row);
        else fire_member_row(*this, row, now);
    }
}

}  // namespace orvane::server
