// Online list, heartbeat, friend, public-key and block records.
#include <gtest/gtest.h>

#include "common/protocol/presence_records.h"
#include "tests/support/record_sweep.h"
#include "tests/support/wire_bytes.h"

using namespace orvane;
using namespace orvane::test;

// The header reads: server version 6, client version 5, then the u16 length 0x0035 = 53, which is
// the length of the message text.
TEST(PresenceRecords, VersionMismatchForAVersion5Client) {
    VersionMismatch m;
    m.server_version = 6;
    m.client_version = 5;
    m.message = "Protocol version mismatch. Please update your client.";
    const auto want = cat({hex("06 05 35 00"), {m.message.begin(), m.message.end()}});
    ASSERT_EQ(want.size(), 4u + 53u);
    EXPECT_EQ(to_bytes(m), want);
}

// The client time is written first and the server time second, both little-endian. Written as
// two's complement, -2 becomes FE followed by seven FF bytes.
TEST(PresenceRecords, HeartbeatPongKeepsTheClientValueFirstAndUnchanged) {
    HeartbeatPong p;
    p.client_time = -2;  // any 8 bytes, negative included
    p.server_time = 0x0102030405060708;
    const auto want = hex("FE FF FF FF FF FF FF FF  08 07 06 05 04 03 02 01");
    EXPECT_EQ(to_bytes(p), want);
    HeartbeatPong back;
    ASSERT_TRUE(from_bytes(want, back));
    EXPECT_EQ(back.client_time, -2);
    EXPECT_EQ(back.server_time, 0x0102030405060708);
}

// The note of a friend request is optional in both directions: a record that
// ends after the name (an older peer) still decodes, with an empty note.
TEST(PresenceRecords, FriendRequestNoteIsAnOptionalTail) {
    FriendRequestSend send;
    // With only the name present, the note decodes as empty instead of failing.
    ASSERT_TRUE(from_bytes(wire_str("bob"), send));
    EXPECT_EQ(send.username, "bob");
    EXPECT_EQ(send.note, "");
    ASSERT_TRUE(from_bytes(cat({wire_str("bob"), wire_str("hi")}), send));
    EXPECT_EQ(send.note, "hi");
    FriendRequestSend cut;
    // The length 0x0005 promises five bytes but only 'h' follows. A note that is present but
    // truncated fails, unlike a note that is missing altogether.
    EXPECT_FALSE(from_bytes(cat({wire_str("bob"), hex("05 00 68")}), cut)) << "a note cut short fails";

    FriendRequestReceived got;
    // The first four bytes are the sender id, u32 little-endian: 0x2A = 42. The record ends after
    // the name, so the note is left empty.
    ASSERT_TRUE(from_bytes(cat({hex("2A 00 00 00"), wire_str("ann")}), got));
    EXPECT_EQ(got.from_user_id, 42u);
    EXPECT_EQ(got.from_username, "ann");
    EXPECT_EQ(got.note, "");

    FriendRequestReceived full;
    full.from_user_id = 7;
    full.from_username = "ann";
    full.note = "hey";
    // On encoding, the note is always written, even though the decoder can do without it.
    EXPECT_EQ(to_bytes(full), cat({hex("07 00 00 00"), wire_str("ann"), wire_str("hey")}));
}

TEST(PresenceRecords, UserBlockListCountIsU32AndCapped) {
    // This builds a u32 count followed by `present` ids. Because the two can differ, the cases can
    // announce more ids than the bytes actually hold.
    auto ids = [](uint32_t count, uint32_t present) {
        BinaryWriter w;
        w.write_u32(count);
        for (uint32_t i = 0; i < present; ++i) w.write_u32(i + 1);
        return w.data();
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> input;
        bool ok;
        size_t size;
    };
    // The cap is inclusive at 10000. A count of 10001 fails even when every id is present, and so
    // does a count of 3 with only 2 ids behind it, or a count field of only 3 bytes.
    const Case cases[] = {
        {"count 0, nothing after", hex("00 00 00 00"), true, 0},
        {"count at the cap", ids(10000, 10000), true, 10000},
        {"count over the cap with the bytes present", ids(10001, 10001), false, 0},
        {"count larger than what remains", ids(3, 2), false, 0},
        {"count cut short", hex("01 00 00"), false, 0},
    };
    for (const auto& c : cases) {
        UserBlockList l;
        ASSERT_EQ(from_bytes(c.input, l), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(l.blocked_user_ids.size(), c.size) << c.name;
        }
    }
    UserBlockList two;
    two.blocked_user_ids = {1, 0x01020304};
    // The count is a u32, and each id is a u32 little-endian: 0x01020304 is written as 04 03 02
    // 01.
    EXPECT_EQ(to_bytes(two), hex("02 00 00 00  01 00 00 00  04 03 02 01"));
}

TEST(PresenceRecords, UserListCarriesUserInfoElements) {
    UserListResponse l;
    l.users.resize(1);
    l.users[0].user_id = 3;
    l.users[0].username = "zed";
    l.users[0].online = true;
    l.users[0].presence = 2;
    // After the u16 list count come the id 3 and the name. Then online 01, has_avatar 00, an empty
    // bio (00 00), presence 02 and an empty status (00 00).
    EXPECT_EQ(to_bytes(l), cat({hex("01 00  03 00 00 00"), wire_str("zed"), hex("01 00 00 00 02 00 00")}));
}

SWEEP_RECORDS(PresenceRecordsSweep, UserListResponse, HeartbeatPing, HeartbeatPong, UserStatusUpdate, VersionMismatch,
              FriendRequestSend, FriendRequestReceived, FriendRequestAccept, FriendRequestDecline, FriendRemove,
              FriendListResponse, FriendStatusUpdate, FriendRequestResult, PublicKeyUpload, PublicKeyUploadAck,
              PublicKeyRequest, PublicKeyResponse, UserBlockAdd, UserBlockRemove, UserBlockList)
