// Flair, peer-to-peer and rendezvous records: the flair's fixed layout (also
// its stored form), the size limits read after the fact, and the optional
// rendezvous flag.
#include <gtest/gtest.h>

#include "common/protocol/p2p_records.h"
#include "tests/support/wire_bytes.h"
#include "tests/support/record_sweep.h"

using namespace orvane;
using orvane::test::Bytes;
using orvane::test::from_bytes;
using orvane::test::to_bytes;

// The flair's fixed part is u32 id, u8 style, two u32 values, u8 style and five u32 params:
// 4+1+4+4+1+20 = 34 bytes. The two strings add a 2-byte length each, so the all-default flair is
// 38 bytes, and "star" adds its 4 bytes to make 42.
TEST(FlairRecords, FlairIs38BytesPlusItsTexts) {
    UserFlair f;
    f.user_id = 0x01020304;
    f.style_a = 9;
    f.value_a = 0x11;
    f.value_b = 0x22;
    f.style_b = 4;
    f.params = {0x31, 0x32, 0x33, 0x34, 0x35};
    f.emoji_a = "star";
    f.emoji_b = "";
    const auto want = Bytes()
                          .u32(0x01020304).u8(9).u32(0x11).u32(0x22).u8(4)
                          .u32(0x31).u32(0x32).u32(0x33).u32(0x34).u32(0x35)
                          .str("star").str("")
                          .take();
    EXPECT_EQ(to_bytes(f), want);
    EXPECT_EQ(want.size(), 38u + 4u);
    EXPECT_EQ(to_bytes(UserFlair{}).size(), 38u);

    UserFlair back;
    ASSERT_TRUE(from_bytes(want, back));
    // The test expects this index constant to pick the fourth param, which holds 0x34 in the bytes
    // above.
    EXPECT_EQ(back.params[kFlairBannerRevision], 0x34u);
    EXPECT_EQ(back.emoji_a, "star");
}

TEST(P2pRecords, SizeLimits) {
    struct Case {
        const char* what;
        size_t size;
        bool ok;
    };
    // The payload limit is inclusive: 16384 bytes decode and one more is refused, while an empty
    // payload is still valid.
    const Case signals[] = {{"empty payload", 0, true}, {"16384", 16384, true}, {"16385", 16385, false}};
    for (const auto& c : signals) {
        // The u64 and three u32 values fill the signal's fixed fields, so only the payload length
        // changes from case to case.
        const auto b = Bytes().u64(1).u32(2).u32(3).u32(4).bytes(std::vector<uint8_t>(c.size, 0x5A)).take();
        P2pSignal s;
        EXPECT_EQ(from_bytes(b, s), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(s.payload.size(), c.size);
        }
    }
    // The rendezvous frame has the same kind of inclusive limit: 20480 bytes pass and 20481 fail.
    const Case frames[] = {{"20480", 20480, true}, {"20481", 20481, false}};
    for (const auto& c : frames) {
        RendezvousFrame f;
        EXPECT_EQ(from_bytes(Bytes().bytes(std::vector<uint8_t>(c.size, 1)).take(), f), c.ok) << c.what;
    }
    // More than 8 STUN addresses fail even when the strings are all there.
    for (uint16_t n : {8, 9}) {
        Bytes b;
        // These are the config's leading fields, matching the layout checked in the next test:
        // enabled, an empty address, port 0, no relay, then the u16 URL count.
        b.u8(1).str("").u16(0).u8(0).u16(n);
        for (uint16_t i = 0; i < n; ++i) b.str("stun:s.example.test:3478");
        // The trailing rendezvous flag is written in both cases, so the URL count is the only
        // thing that differs between 8 and 9.
        b.u8(1);
        P2pConfig cfg;
        EXPECT_EQ(from_bytes(b, cfg), n == 8) << n;
    }
}

TEST(P2pRecords, ConfigRendezvousFlagIsOptional) {
    P2pConfig c;
    c.enabled = true;
    c.external_address = "203.0.113.5";
    c.stun_port = 7772;
    c.relay_available = true;
    c.stun_urls = {"stun:a.example.test"};
    c.rendezvous_available = true;
    const auto full = to_bytes(c);
    EXPECT_EQ(full, Bytes().u8(1).str("203.0.113.5").u16(7772).u8(1).u16(1).str("stun:a.example.test").u8(1).take());

    // Dropping the last byte removes exactly the rendezvous flag, which is the final field of the
    // encoding.
    const std::vector<uint8_t> shorter(full.begin(), full.end() - 1);
    // Both prior values are tried so the test shows that a missing flag leaves the field as it
    // was, rather than setting it to false or to true.
    for (bool prior : {false, true}) {
        P2pConfig r;
        r.rendezvous_available = prior;
        ASSERT_TRUE(from_bytes(shorter, r));
        EXPECT_EQ(r.rendezvous_available, prior);
        EXPECT_EQ(r.stun_urls, c.stun_urls);
    }
}

SWEEP_RECORDS(P2pRecordSweep, UserFlair, UserFlairSetResponse, UserFlairRequest, UserFlairList, P2pConfig, P2pSignal,
              P2pTurnRequest, P2pTurnCredentials, RendezvousFrame)
