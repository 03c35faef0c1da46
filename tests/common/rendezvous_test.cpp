// The rendezvous frames and hub: the codec against hand-written bytes, the
// mailbox id against an independently computed HMAC, and the hub's cases in
// one table, each on a fresh hub with the server's limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/rendezvous.h"
#include "common/rendezvous_hub.h"

namespace orvane::rendezvous {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a distinct test id from n by storing its four low bytes first, least significant first,
// with a fixed last byte and zeros between.
MailboxId id(uint32_t n) {
    MailboxId m{};
    for (size_t i = 0; i < 4; ++i) m[i] = static_cast<uint8_t>(n >> (8 * i));
    m[15] = 0xEE;
    return m;
}

// Takes the expected notice bytes from the hub's own encoder, so the tests compare notice code and
// text without spelling the frame.
Bytes notice_bytes(NoticeCode code, const std::string& text) { return Hub::notice(code, text); }

// Lists the target connection of each output in the order the hub produced them.
std::vector<uint64_t> receivers(const Hub::Result& r) {
    std::vector<uint64_t> out;
    for (const Hub::Out& o : r.out) out.push_back(o.connection);
    return out;
}

// Hands a whole frame to the hub at time now, in milliseconds as the 50 ms step of the rate case
// implies, defaulting to 1000.
Hub::Result send(Hub& hub, uint64_t conn, const Bytes& frame, int64_t now = 1000) {
    return hub.message(conn, frame.data(), frame.size(), now);
}

TEST(RendezvousFrames, ParseTheBytesTheHelpersWrite) {
    Frame f;
    const Bytes sub = sub_frame({id(1), id(2)}, false);
    // A Sub frame is a type byte and a two-byte count followed by 16 bytes per id, so two ids make
    // 35 bytes.
    ASSERT_EQ(sub.size(), 3u + 32u);
    EXPECT_EQ(Bytes(sub.begin(), sub.begin() + 3), (Bytes{0x01, 0x00, 0x02})) << "big-endian count";
    ASSERT_TRUE(parse_frame(sub.data(), sub.size(), f));
    EXPECT_EQ(f.ids, (std::vector<MailboxId>{id(1), id(2)}));
    // The unsubscribe form of the same frame uses type 0x02.
    EXPECT_EQ(sub_frame({id(1)}, true)[0], 0x02);

    const Bytes post = post_frame(id(3), Bytes{7, 8});
    ASSERT_TRUE(parse_frame(post.data(), post.size(), f));
    EXPECT_EQ(f.type, 0x03);
    EXPECT_EQ(f.mailbox, id(3));
    EXPECT_EQ(f.payload, (Bytes{7, 8}));
    EXPECT_TRUE(f.ids.empty()) << "the frame is reset first";

    EXPECT_EQ(hello_frame(), (Bytes{0x00, 0x01}));
    // Welcome bytes: type 0x80, one more byte, a big-endian u16 512 (02 00) and a big-endian u32
    // 16384 (00 00 40 00).
    const Bytes welcome{0x80, 0x01, 0x02, 0x00, 0x00, 0x00, 0x40, 0x00};
    ASSERT_TRUE(parse_frame(welcome.data(), welcome.size(), f));
    EXPECT_EQ(f.max_subscriptions, 512);
    EXPECT_EQ(f.max_payload, 16384u);

    struct Case {
        const char* what;
        Bytes bytes;
    };
    // Length must match exactly: count one needs 16 id bytes but 15 follow, an extra byte after a
    // Sub is refused too, and 16 bytes of Post leave only 15 for the id after the type byte.
    const Case invalid[] = {
        {"empty", {}},
        {"a lone Hello type", {0x00}},
        {"Sub one byte short of its count", {0x01, 0x00, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"Sub with a byte over", [] {
             Bytes b = sub_frame({id(1)}, false);
             b.push_back(0);
             return b;
         }()},
        {"Post without a whole id", Bytes(16, 0x03)},
        {"Welcome cut short", {0x80, 1, 2, 0, 0, 0, 0x40}},
        {"Notice without a code", {0x82}},
        {"unknown type", {0x04, 0, 0}},
    };
    for (const Case& c : invalid) EXPECT_FALSE(parse_frame(c.bytes.data(), c.bytes.size(), f)) << c.what;
}

TEST(RendezvousFrames, MailboxIdMovesWithTheDay) {
    Bytes secret;
    for (uint8_t i = 1; i <= 32; ++i) secret.push_back(i);
    // HMAC-SHA256(secret, "orvane-rendezvous/20000"), computed outside this code.
    EXPECT_EQ(to_hex(mailbox_id(secret, 20000)), "e1eb3c20b6af837ba762f21c000b96aa");
    EXPECT_NE(mailbox_id(secret, 20001), mailbox_id(secret, 20000));
    // By these checks a day is 86400000 ms: 86399999 is still day 0, and 1728000000000 is day
    // 20000, the day used for the mailbox id above.
    EXPECT_EQ(utc_day(86399999), 0u);
    EXPECT_EQ(utc_day(86400000), 1u);
    EXPECT_EQ(utc_day(1728000000000), 20000u);
}

struct HubCase {
    const char* what;
    std::function<void(Hub&)> run;
};

TEST(RendezvousHub, Cases) {
    // Expected reply to any malformed frame, built once and shared by the cases that capture it.
    const Bytes not_a_frame = notice_bytes(NoticeCode::NotAFrame, "not a rendezvous frame");
    const HubCase cases[] = {
        {"open answers Welcome; a lone Hello gets nothing more",
         [](Hub& hub) {
             const Hub::Result r = hub.open(1);
             ASSERT_EQ(r.out.size(), 1u);
             EXPECT_EQ(r.out[0].connection, 1u);
             EXPECT_EQ(r.out[0].bytes, (Bytes{0x80, 0x01, 0x02, 0x00, 0x00, 0x00, 0x40, 0x00}));
             EXPECT_FALSE(r.close);
             // Hello after Welcome draws no reply, and a connection the hub never opened gets no
             // reply either.
             EXPECT_TRUE(send(hub, 1, hello_frame()).out.empty());
             EXPECT_TRUE(send(hub, 9, hello_frame()).out.empty()) << "an unknown connection";
         }},
        {"bad frames close the connection, which is welcomed again",
         [&](Hub& hub) {
             Bytes short_sub = sub_frame({id(1)}, false);
             short_sub.pop_back();
             // A Deliver sent by a client counts as malformed too; each bad frame runs on a
             // connection holding one subscription, so closing must drop both that subscription
             // and the now empty mailbox before reopening.
             for (const Bytes& bad : {short_sub, Bytes{0x01}, Bytes{0x04, 0, 0}, deliver_frame(id(1), Bytes{1})}) {
                 hub.open(1);
                 send(hub, 1, sub_frame({id(1)}, false));
                 ASSERT_EQ(hub.subscription_count(1), 1u);
                 const Hub::Result r = send(hub, 1, bad);
                 ASSERT_EQ(r.out.size(), 1u);
                 EXPECT_EQ(r.out[0].bytes, not_a_frame);
                 EXPECT_TRUE(r.close);
                 hub.close(1);
                 EXPECT_EQ(hub.subscription_count(1), 0u);
                 EXPECT_EQ(hub.mailbox_count(), 0u);
                 EXPECT_EQ(hub.open(1).out[0].bytes[0], 0x80);
             }
         }},
        {"600 new ids keep 512; held ids do not count",
         [](Hub& hub) {
             hub.open(1);
             std::vector<MailboxId> ids;
             for (uint32_t i = 0; i < 600; ++i) ids.push_back(id(i));
             const Hub::Result r = send(hub, 1, sub_frame(ids, false));
             ASSERT_EQ(r.out.size(), 1u);
             // 600 ids against a limit of 512 leave 88 unadded, reported in a notice that keeps
             // the connection open.
             EXPECT_EQ(r.out[0].bytes, notice_bytes(NoticeCode::SubscriptionLimit, "88 not added (limit 512)"));
             EXPECT_FALSE(r.close);
             EXPECT_EQ(hub.subscription_count(1), 512u);
             ids.resize(512);
             // Resubscribing to the 512 already held ids adds nothing and so draws no notice.
             EXPECT_TRUE(send(hub, 1, sub_frame(ids, false)).out.empty());
             // Of id(0) and id(599) only id(0) was held, so one subscription and its mailbox go
             // away.
             send(hub, 1, sub_frame({id(0), id(599)}, true));
             EXPECT_EQ(hub.subscription_count(1), 511u) << "only held ids are dropped";
             EXPECT_EQ(hub.mailbox_count(), 511u);
         }},
        {"16384 bytes are delivered, 16385 refused without a token",
         [](Hub& hub) {
             hub.open(1);
             hub.open(2);
             send(hub, 2, sub_frame({id(5)}, false));
             // One byte over the 16384 limit is refused with a notice sent back to the poster
             // only.
             const Hub::Result big = send(hub, 1, post_frame(id(5), Bytes(16385, 1)));
             ASSERT_EQ(big.out.size(), 1u);
             EXPECT_EQ(big.out[0].connection, 1u);
             EXPECT_EQ(big.out[0].bytes, notice_bytes(NoticeCode::TooLarge, "dropped: larger than 16384"));
             const Hub::Result fits = send(hub, 1, post_frame(id(5), Bytes(16384, 2)));
             ASSERT_EQ(receivers(fits), std::vector<uint64_t>{2});
             EXPECT_EQ(fits.out[0].bytes, deliver_frame(id(5), Bytes(16384, 2)));
         }},
        {"60 posts at once, the 61st too fast, one more 50 ms later",
         [](Hub& hub) {
             hub.open(1);
             hub.open(2);
             send(hub, 2, sub_frame({id(5)}, false));
             // All 60 posts at the same instant reach subscriber 2, so the poster starts with 60
             // tokens.
             for (int i = 0; i < 60; ++i)
                 ASSERT_EQ(receivers(send(hub, 1, post_frame(id(5), Bytes{1}), 5000)), std::vector<uint64_t>{2}) << i;
             const Bytes too_fast = notice_bytes(NoticeCode::TooFast, "dropped: posting too fast");
             const Hub::Result r = send(hub, 1, post_frame(id(5), Bytes{1}), 5000);
             ASSERT_EQ(receivers(r), std::vector<uint64_t>{1});
             EXPECT_EQ(r.out[0].bytes, too_fast);
             // After 50 ms exactly one post is allowed again, and the next one at the same time is
             // refused.
             EXPECT_EQ(receivers(send(hub, 1, post_frame(id(5), Bytes{1}), 5050)), std::vector<uint64_t>{2});
             EXPECT_EQ(send(hub, 1, post_frame(id(5), Bytes{1}), 5050).out[0].bytes, too_fast);
             EXPECT_TRUE(send(hub, 1, post_frame(id(6), Bytes{1}), 5100).out.empty())
                 << "a post nobody hears still costs its token";
             EXPECT_EQ(send(hub, 1, post_frame(id(5), Bytes{1}), 5100).out[0].bytes, too_fast);
         }},
        {"the 501st connection is refused until one closes",
         [](Hub& hub) {
             // 500 connections open without a close flag; the 501st gets the Full notice and is
             // closed.
             for (uint64_t c = 1; c <= 500; ++c) ASSERT_FALSE(hub.open(c).close) << c;
             const Hub::Result full = hub.open(501);
             ASSERT_EQ(full.out.size(), 1u);
             EXPECT_EQ(full.out[0].bytes,
                       notice_bytes(NoticeCode::Full, "the rendezvous is full; try again later"));
             EXPECT_TRUE(full.close);
             // Closing any one connection frees a slot, so 501 then fits and the count stays at
             // 500.
             hub.close(7);
             EXPECT_FALSE(hub.open(501).close);
             EXPECT_EQ(hub.connection_count(), 500u);
         }},
        {"a post reaches the other subscribers in ascending order, never its poster",
         [](Hub& hub) {
             // Connections open and subscribe out of order, yet the Deliver frames go to 10 then
             // 30; 20 posts and is skipped, and 40 never subscribed.
             for (uint64_t c : {30, 10, 20, 40}) hub.open(c);
             for (uint64_t c : {30, 10, 20}) send(hub, c, sub_frame({id(1)}, false));
             const Hub::Result r = send(hub, 20, post_frame(id(1), Bytes{4, 2}));
             EXPECT_EQ(receivers(r), (std::vector<uint64_t>{10, 30}));
             hub.close(30);
             EXPECT_EQ(receivers(send(hub, 20, post_frame(id(1), Bytes{1}))), std::vector<uint64_t>{10});
         }},
    };
    for (const HubCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh Hub per case keeps connections, subscriptions and tokens from carrying over
        // between cases.
        Hub hub;
        c.run(hub);
    }
}

}  // namespace
}  // namespace orvane::rendezvous
