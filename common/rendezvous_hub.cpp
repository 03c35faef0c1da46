/*
 * Implements the relay that hands posted payloads to every other subscriber of a mailbox. conns_
 * holds each connection's subscriptions, token count and last refill time. mailboxes_ maps a
 * mailbox id to its subscribers in ascending order. The two are kept in step: a connection is
 * listed under a mailbox exactly when that mailbox is in its subscription set, and empty lists are
 * erased. open must come first, since message and close ignore unknown connections. Every call
 * returns frames addressed to connections and a close flag; the caller does the sending and
 * closing.
 */
#include "common/rendezvous_hub.h"

#include <algorithm>
#include <string>

namespace orvane::rendezvous {

// A Notice has no length field; the text fills the rest of the frame.
std::vector<uint8_t> Hub::notice(NoticeCode code, std::string_view text) {
    std::vector<uint8_t> out(2 + text.size());
    out[0] = static_cast<uint8_t>(FrameType::Notice);
    out[1] = static_cast<uint8_t>(code);
    std::copy(text.begin(), text.end(), out.begin() + 2);
    return out;
}

Hub::Result Hub::open(uint64_t connection) {
    Result result;
    // A refused connection is never added, so a later close for it does nothing.
    if (conns_.size() >= limits_.max_connections) {
        result.out.push_back({connection, notice(NoticeCode::Full, "the rendezvous is full; try again later")});
        result.close = true;
        return result;
    }
    Conn& conn = conns_[connection];
    conn.tokens = limits_.post_burst;
    // The welcome field is u16: with a limit of 100000, 65535 is advertised while 100000 is
    // enforced.
    const auto advertised = static_cast<uint16_t>(std::min<size_t>(limits_.max_subscriptions, 65535));
    result.out.push_back({connection, welcome_frame(advertised, limits_.max_payload)});
    return result;
}

Hub::Result Hub::message(uint64_t connection, const uint8_t* data, size_t length, int64_t now_ms) {
    Result result;
    auto it = conns_.find(connection);
    if (it == conns_.end()) return result;
    Frame frame;
    // Types 0x80 and above are hub frames; a client sending one is treated like garbage and told
    // to close.
    if (!parse_frame(data, length, frame) || frame.type >= static_cast<uint8_t>(FrameType::Welcome)) {
        result.out.push_back({connection, notice(NoticeCode::NotAFrame, "not a rendezvous frame")});
        result.close = true;
        return result;
    }
    switch (static_cast<FrameType>(frame.type)) {
        case FrameType::Sub: subscribe(connection, it->second, frame.ids, result); break;
        case FrameType::Unsub: unsubscribe(connection, it->second, frame.ids); break;
        case FrameType::Post: post(connection, it->second, frame, now_ms, result); break;
        default: break;  // Hello: nothing to answer
    }
    return result;
}

void Hub::close(uint64_t connection) {
    auto it = conns_.find(connection);
    if (it == conns_.end()) return;
    // Each mailbox list is cleaned before the connection's set is erased, which keeps the two maps
    // in step.
    for (const MailboxId& mailbox : it->second.subscriptions) drop_from_mailbox(mailbox, connection);
    conns_.erase(it);
}

size_t Hub::subscription_count(uint64_t connection) const {
    auto it = conns_.find(connection);
    return it == conns_.end() ? 0 : it->second.subscriptions.size();
}

// Ids already held are skipped without counting. With a limit of 3, 2 held and 3 new ids, one is
// added and the notice reads "2 not added (limit 3)". Inserting at lower_bound keeps each list
// sorted for drop_from_mailbox.
void Hub::subscribe(uint64_t connection, Conn& conn, const std::vector<MailboxId>& ids, Result& result) {
    size_t not_added = 0;
    for (const MailboxId& id : ids) {
        if (conn.subscriptions.contains(id)) continue;
        if (conn.subscriptions.size() >= limits_.max_subscriptions) {
            ++not_added;
            continue;
        }
        conn.subscriptions.insert(id);
        std::vector<uint64_t>& subscribers = mailboxes_[id];
        subscribers.insert(std::lower_bound(subscribers.begin(), subscribers.end(), connection), connection);
    }
    if (not_added == 0) return;
    const std::string text = std::to_string(not_added) + " not added (limit " +
                             std::to_string(limits_.max_subscriptions) + ")";
    result.out.push_back({connection, notice(NoticeCode::SubscriptionLimit, text)});
}

// Ids the connection does not hold are ignored, because erase returns 0 for them.
void Hub::unsubscribe(uint64_t connection, Conn& conn, const std::vector<MailboxId>& ids) {
    for (const MailboxId& id : ids)
        if (conn.subscriptions.erase(id) != 0) drop_from_mailbox(id, connection);
}

void Hub::post(uint64_t connection, Conn& conn, const Frame& frame, int64_t now_ms, Result& result) {
    // Checked before the bucket: an oversized post costs no token.
    if (frame.payload.size() > limits_.max_payload) {
        result.out.push_back(
            {connection, notice(NoticeCode::TooLarge, "dropped: larger than " + std::to_string(limits_.max_payload))});
        return;
    }
    // A last_refill of 0 means no post yet, so the bucket is still full from open. Refill happens
    // only when time moves forward: at 2 posts per second, 1500 ms adds 3 tokens, capped at
    // post_burst.
    if (conn.last_refill > 0 && conn.last_refill < now_ms) {
        const double refilled = static_cast<double>(now_ms - conn.last_refill) * limits_.posts_per_second / 1000.0;
        conn.tokens = std::min(conn.tokens + refilled, limits_.post_burst);
    }
    // The clock is advanced even when the post is then refused, so the same interval is never
    // credited twice.
    conn.last_refill = now_ms;
    if (conn.tokens < 1.0) {
        result.out.push_back({connection, notice(NoticeCode::TooFast, "dropped: posting too fast")});
        return;
    }
    // The token is spent before the lookup, so posting to a mailbox nobody watches still costs one
    // and gets no notice.
    conn.tokens -= 1.0;
    auto mailbox = mailboxes_.find(frame.mailbox);
    if (mailbox == mailboxes_.end()) return;
    // The list is ascending; the poster never hears its own post.
    const std::vector<uint8_t> deliver = deliver_frame(frame.mailbox, frame.payload);
    result.out.reserve(mailbox->second.size());
    // The poster need not be subscribed to post, and if it is subscribed it is skipped.
    for (uint64_t subscriber : mailbox->second)
        if (subscriber != connection) result.out.push_back({subscriber, deliver});
}

// Binary search relies on the ascending order that subscribe keeps. Erasing the emptied entry
// keeps mailboxes_ free of empty lists.
void Hub::drop_from_mailbox(const MailboxId& mailbox, uint64_t connection) {
    auto it = mailboxes_.find(mailbox);
    if (it == mailboxes_.end()) return;
    std::vector<uint64_t>& subscribers = it->second;
    auto at = std::lower_bound(subscribers.begin(), subscribers.end(), connection);
    if (at != subscribers.end() && *at == connection) subscribers.erase(at);
    if (subscribers.empty()) mailboxes_.erase(it);
}

}  // namespace orvane::rendezvous
