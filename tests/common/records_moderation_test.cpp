// Role, moderation and channel-administration records.
#include <gtest/gtest.h>

#include "common/protocol/moderation_records.h"
#include "tests/support/record_sweep.h"
#include "tests/support/wire_bytes.h"

using namespace orvane;
using namespace orvane::test;

namespace {

// Gives n bytes counting up from 0x10, all nonzero. Read as a length, they promise far more than
// the bytes supplied.
std::vector<uint8_t> tail_bytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(0x10 + i);
    return v;
}

}  // namespace

TEST(ModerationRecords, RoleAssignDurationNeedsFourBytes) {
    // The fixed part is a u32 user of 1, a u32 role of 2 and a u8 assign of 0.
    const auto fixed = hex("01 00 00 00  02 00 00 00  00");  // assign false
    struct Case {
        const char* name;
        std::vector<uint8_t> input;
        bool ok;
        uint32_t duration;
    };
    // The duration is read only when a full u32 follows the fixed part, so 2 extra bytes are
    // ignored and the duration stays 0. Eight bytes lack the assign byte and fail.
    const Case cases[] = {
        {"9 bytes", fixed, true, 0},
        {"11 bytes: 2 extra ignored", cat({fixed, hex("05 00")}), true, 0},
        {"13 bytes", cat({fixed, hex("05 00 00 00")}), true, 5},
        {"8 bytes", hex("01 00 00 00  02 00 00 00"), false, 0},
    };
    for (const auto& c : cases) {
        RoleAssignRequest r;
        ASSERT_EQ(from_bytes(c.input, r), c.ok) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(r.user_id, 1u) << c.name;
        EXPECT_EQ(r.role_id, 2u) << c.name;
        EXPECT_FALSE(r.assign) << c.name;
        EXPECT_EQ(r.duration_minutes, c.duration) << c.name;
    }
    // A default-built request has assign set to true, so the false that was decoded came from the
    // byte.
    EXPECT_TRUE(RoleAssignRequest{}.assign);
}

TEST(ModerationRecords, ChannelUpdateTail) {
    // The head is a u32 channel 3, the name "x" and a u8 is_private of 0.
    const auto head = cat({hex("03 00 00 00"), wire_str("x"), hex("00")});
    const uint32_t keep = ChannelUpdateRequest::kKeep;
    struct Case {
        const char* name;
        std::vector<uint8_t> after;
        bool ok;
        uint32_t sound;
        std::string topic;
        uint32_t slow;
    };
    // The tail is read in stages. With at least 4 bytes left, a u32 entry sound is read. Then any
    // remaining bytes start a u16-length topic, so a single byte fails and 2 bytes give an empty
    // topic. With 4 more bytes, a u32 slow mode is read, and fewer than 4 are ignored. Fields not
    // reached stay kKeep. The case with FF FF FF FF shows that sound value reads back as kKeep.
    const Case cases[] = {
        {"ends after is_private", {}, true, keep, "", keep},
        {"sound only", hex("07 00 00 00"), true, 7, "", keep},
        {"2 bytes are the start of the topic", hex("00 00"), true, keep, "", keep},
        {"1 byte cannot start a topic", hex("00"), false, keep, "", keep},
        {"3 bytes: topic length promises more than remains", hex("02 00 41"), false, keep, "", keep},
        {"sound and topic", cat({hex("FF FF FF FF"), wire_str("t")}), true, keep, "t", keep},
        {"sound, topic and 3 stray bytes", cat({hex("07 00 00 00"), wire_str("t"), hex("01 02 03")}), true, 7, "t",
         keep},
        {"all", cat({hex("07 00 00 00"), wire_str("\x01"), hex("3C 00 00 00")}), true, 7, "\x01", 60},
        {"sound then a cut topic", cat({hex("07 00 00 00"), hex("05 00 61")}), false, 7, "", keep},
    };
    for (const auto& c : cases) {
        ChannelUpdateRequest r;
        ASSERT_EQ(from_bytes(cat({head, c.after}), r), c.ok) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(r.channel_id, 3u) << c.name;
        EXPECT_EQ(r.name, "x") << c.name;
        EXPECT_EQ(r.is_private, 0) << c.name;
        EXPECT_EQ(r.entry_sound_id, c.sound) << c.name;
        EXPECT_EQ(r.topic, c.topic) << c.name;
        EXPECT_EQ(r.slow_mode_sec, c.slow) << c.name;
    }
    ChannelUpdateRequest defaults;
    EXPECT_EQ(defaults.is_private, 255);
    // The defaults write u32 channel 0, an empty name (00 00), is_private 0xFF, sound FF FF FF FF,
    // an empty topic and slow mode FF FF FF FF. The writer emits the whole tail even when nothing
    // in it was set.
    EXPECT_EQ(to_bytes(defaults), cat({hex("00 00 00 00  00 00  FF  FF FF FF FF  00 00  FF FF FF FF")}));
}

TEST(ModerationRecords, MessageEditSignatureIsOptional) {
    // The head is a u32 channel, a u64 message id and the content "hi".
    const auto head = cat({hex("01 00 00 00  02 00 00 00 00 00 00 00"), wire_str("hi")});
    // An empty signature takes 20 bytes: a u32 length of 0 for the key, a u32 length of 0 for the
    // signature, an 8-byte time of 0 and a u32 length of 0 for the attachment hash.
    const auto empty_sig = hex("00 00 00 00  00 00 00 00  00 00 00 00 00 00 00 00  00 00 00 00");
    MessageEditRequest req;
    ASSERT_TRUE(from_bytes(head, req));
    EXPECT_EQ(req.content, "hi");
    EXPECT_TRUE(req.signature.public_key.empty());
    EXPECT_EQ(req.signature.signed_at, 0);
    EXPECT_EQ(to_bytes(req), cat({head, empty_sig})) << "the writer always writes the signature";
    MessageEditRequest cut;
    // "20 00 00 00" is read as a key length of 32 with no bytes after it.
    EXPECT_FALSE(from_bytes(cat({head, hex("20 00 00 00")}), cut)) << "a signature cut short fails";

    MessageEditRequest signed_req;
    signed_req.channel_id = 1;
    signed_req.message_id = 2;
    signed_req.content = "hi";
    signed_req.signature.public_key = {0xA1};
    signed_req.signature.signature = {0xB1, 0xB2};
    signed_req.signature.signed_at = 3;
    signed_req.signature.attachment_sha256 = {0xC1};
    // Each byte field is written as a u32 length plus its bytes, and signed_at 3 as 8 bytes.
    EXPECT_EQ(to_bytes(signed_req), cat({head, hex("01 00 00 00 A1  02 00 00 00 B1 B2  03 00 00 00 00 00 00 00"
                                                   "  01 00 00 00 C1")}));

    struct Case {
        const char* name;
        std::vector<uint8_t> after;
        bool ok;
        int64_t edited_at;
    };
    // For the broadcast, an 8-byte edit time comes after the content and the signature after that.
    // Seven bytes are too few for the time, so the reader goes straight to the signature. Its
    // first four bytes then give a key length far beyond the three bytes left.
    const Case cases[] = {
        {"ends after content", {}, true, 0},
        {"edit time only", hex("09 00 00 00 00 00 00 00"), true, 9},
        {"7 bytes: the signature is read from there and fails", tail_bytes(7), false, 0},
        {"edit time and signature", cat({hex("09 00 00 00 00 00 00 00"), empty_sig}), true, 9},
        {"edit time and a cut signature", cat({hex("09 00 00 00 00 00 00 00"), hex("00 00")}), false, 9},
    };
    for (const auto& c : cases) {
        MessageEditBroadcast b;
        ASSERT_EQ(from_bytes(cat({head, c.after}), b), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(b.edited_at, c.edited_at) << c.name;
        }
    }
}

TEST(ModerationRecords, UserBanIpFlagIsOptional) {
    // The layout is a u32 user 4, the reason string and a u64 duration: 10 0E = 0x0E10 = 3600
    // seconds.
    const auto head = cat({hex("04 00 00 00"), wire_str("spam"), hex("10 0E 00 00 00 00 00 00")});
    UserBanRequest r;
    ASSERT_TRUE(from_bytes(head, r));
    EXPECT_EQ(r.user_id, 4u);
    EXPECT_EQ(r.duration_sec, 3600u);
    // With no byte after the duration, ip_ban is false.
    EXPECT_FALSE(r.ip_ban);
    ASSERT_TRUE(from_bytes(cat({head, hex("01")}), r));
    EXPECT_TRUE(r.ip_ban);
}

TEST(ModerationRecords, WhitelistExtensionsAreU32CountedAndCappedAt1024) {
    // Builds a frame of a u8 mode, a u32 count, `present` extension strings and, optionally, two
    // u32 limits.
    auto body = [](uint32_t count, uint32_t present, bool limits) {
        BinaryWriter w;
        w.write_u8(2);
        w.write_u32(count);
        for (uint32_t i = 0; i < present; ++i) w.write_string("png");
        if (limits) {
            w.write_u32(25);
            w.write_u32(512);
        }
        return w.data();
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> input;
        bool ok;
    };
    // Both limits are required after the list, and the count is capped at 1024 even when every
    // byte is present. The set request and the get response use the same layout, so each case
    // checks both readers.
    const Case cases[] = {
        {"empty list and both limits", body(0, 0, true), true},
        {"empty list without the limits", body(0, 0, false), false},
        {"1024 extensions", body(1024, 1024, true), true},
        {"1025 extensions with the bytes present", body(1025, 1025, true), false},
    };
    for (const auto& c : cases) {
        FileWhitelistSetRequest set;
        FileWhitelistGetResponse get;
        EXPECT_EQ(from_bytes(c.input, set), c.ok) << c.name;
        EXPECT_EQ(from_bytes(c.input, get), c.ok) << c.name;
    }
    FileWhitelistGetResponse r;
    r.mode = 2;
    r.extensions = {"gif"};
    r.max_file_size_mb = 1;
    r.max_avatar_size_kb = 2;
    EXPECT_EQ(to_bytes(r), cat({hex("02  01 00 00 00"), wire_str("gif"), hex("01 00 00 00  02 00 00 00")}));
}

// Flags written as a u8 read back as true for any nonzero byte.
TEST(ModerationRecords, ResultRepliesAreAFlagAndAText) {
    // A flag byte of 0x02 reads as success and is written back as 0x01.
    FileWhitelistSetResponse r;
    ASSERT_TRUE(from_bytes(cat({hex("02"), wire_str("ok")}), r));
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.message, "ok");
    EXPECT_EQ(to_bytes(r), cat({hex("01"), wire_str("ok")}));
    UserKickResponse k;
    k.message = "no";
    // A default kick response writes success as 00 ahead of the message.
    EXPECT_EQ(to_bytes(k), cat({hex("00"), wire_str("no")}));
}

TEST(ModerationRecords, EmptyRoleListIsFourZeroBytes) {
    // The role list has a u32 count, so an empty list is four zero bytes and three bytes fail.
    EXPECT_EQ(to_bytes(RoleListResponse{}), hex("00 00 00 00"));
    RoleListResponse r;
    ASSERT_TRUE(from_bytes(hex("00 00 00 00"), r));
    EXPECT_FALSE(from_bytes(hex("00 00 00"), r));
}

// Records with two fields of one width, where a swap would not show in a round trip.
TEST(ModerationRecords, SameWidthFieldsInTableOrder) {
    // Each record gets distinct values in fields of the same width, so a field order swap changes
    // the bytes.
    UserMuteBroadcast mute{1, 2, true, 3, 4, "r"};
    UserMuteRequest mute_req{1, 2, true, 3, "r"};
    ChannelPermOverrideSetRequest ov{1, 2, 3, 4};
    ChannelPermOverrideListResponse ovl{9, {{1, 2, 3, 4}}};
    // Written as a u64 of 1, a u16-counted list of u32 ids, three u8 flags and a u64 of 3.
    MyPermissions perms{1, {1, 2}, true, false, true, 3};
    BanListEntry ban{1, "u", "r", 2, 3, "b"};
    IpBanListEntry ipban{"ip", "r", 2, 3, "b"};
    AuditLogEntry audit{1, 2, 3, "a", "act", "tt", 4, "tn", "d"};
    ConnectionLogEntry conn{1, 2, "u", "ip", 3, "login"};
    PendingUsersResponse pending{{{1, "u", 2}}, true};
    RoleCreateRequest create{"n", 1, "#FFFFFF", 2};
    RoleUpdateRequest update{1, "n", 2, "c"};
    MessageDeleteBroadcast del{1, 2};
    ChannelPurgeResponse purge{true, 5, "m"};
    UserMoveRequest move{1, 2};
    ChannelRemoveUserRequest remove{1, 2};
    AuditLogRequest audit_req{50, 7, "f"};
    // The limit 500 is written as a u16 (F4 01) and the 7 as a u64.
    ConnectionLogRequest conn_req{500, 7};
    // The -1 is written as eight FF bytes, a signed 64-bit value.
    ServerBroadcastRequest bcast{"t", -1};
    // Shared bytes for a u64 of 1, used by several expected frames.
    const auto u64_1 = hex("01 00 00 00 00 00 00 00");
    struct Case {
        const char* name;
        std::vector<uint8_t> got, want;
    };
    const Case cases[] = {
        {"UserMuteBroadcast", to_bytes(mute),
         cat({hex("01 00 00 00  02  01  03 00 00 00  04 00 00 00 00 00 00 00"), wire_str("r")})},
        {"UserMuteRequest", to_bytes(mute_req), cat({hex("01 00 00 00  02  01  03 00 00 00"), wire_str("r")})},
        {"ChannelPermOverrideSetRequest", to_bytes(ov),
         hex("01 00 00 00  02 00 00 00  03 00 00 00 00 00 00 00  04 00 00 00 00 00 00 00")},
        {"ChannelPermOverrideListResponse", to_bytes(ovl),
         hex("09 00 00 00  01 00  01 00 00 00  02 00 00 00  03 00 00 00 00 00 00 00  04 00 00 00 00 00 00 00")},
        {"MyPermissions", to_bytes(perms),
         cat({u64_1, hex("02 00  01 00 00 00  02 00 00 00  01 00 01  03 00 00 00 00 00 00 00")})},
        {"BanListEntry", to_bytes(ban),
         cat({hex("01 00 00 00"), wire_str("u"), wire_str("r"),
              hex("02 00 00 00 00 00 00 00  03 00 00 00 00 00 00 00"), wire_str("b")})},
        {"IpBanListEntry", to_bytes(ipban),
         cat({wire_str("ip"), wire_str("r"), hex("02 00 00 00 00 00 00 00  03 00 00 00 00 00 00 00"),
              wire_str("b")})},
        {"AuditLogEntry", to_bytes(audit),
         cat({u64_1, hex("02 00 00 00 00 00 00 00  03 00 00 00"), wire_str("a"), wire_str("act"), wire_str("tt"),
              hex("04 00 00 00 00 00 00 00"), wire_str("tn"), wire_str("d")})},
        {"ConnectionLogEntry", to_bytes(conn),
         cat({u64_1, hex("02 00 00 00"), wire_str("u"), wire_str("ip"), hex("03 00 00 00 00 00 00 00"),
              wire_str("login")})},
        {"PendingUsersResponse", to_bytes(pending),
         cat({hex("01 00  01 00 00 00"), wire_str("u"), hex("02 00 00 00 00 00 00 00  01")})},
        {"RoleCreateRequest", to_bytes(create),
         cat({wire_str("n"), u64_1, wire_str("#FFFFFF"), hex("02 00 00 00")})},
        {"RoleUpdateRequest", to_bytes(update),
         cat({hex("01 00 00 00"), wire_str("n"), hex("02 00 00 00 00 00 00 00"), wire_str("c")})},
        {"MessageDeleteBroadcast", to_bytes(del), hex("01 00 00 00  02 00 00 00 00 00 00 00")},
        {"ChannelPurgeResponse", to_bytes(purge), cat({hex("01  05 00 00 00"), wire_str("m")})},
        {"UserMoveRequest", to_bytes(move), hex("01 00 00 00  02 00 00 00")},
        {"ChannelRemoveUserRequest", to_bytes(remove), hex("01 00 00 00  02 00 00 00")},
        {"AuditLogRequest", to_bytes(audit_req), cat({hex("32 00  07 00 00 00 00 00 00 00"), wire_str("f")})},
        {"ConnectionLogRequest", to_bytes(conn_req), hex("F4 01  07 00 00 00 00 00 00 00")},
        {"ServerBroadcastRequest", to_bytes(bcast), cat({wire_str("t"), hex("FF FF FF FF FF FF FF FF")})},
    };
    // Each record's bytes are compared to its expected bytes, with the record named on a mismatch.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Each moderation record type named here is handed to the shared sweep.
SWEEP_RECORDS(ModerationRecordsSweep, RoleAssignResponse, UserMoveResponse, ChannelUpdateResponse, RoleUpdateResponse,
              RoleDeleteResponse, UserKickResponse, UserBanResponse, UserUnbanResponse, IpBanResponse, IpUnbanResponse,
              ChannelPermOverrideSetResponse, MotdSetResponse, ChannelRemoveUserResponse, UserAccountDisableResponse,
              UserApproveResponse, UserDenyResponse, FileWhitelistSetResponse, MemberRoleInfo, RoleListResponse,
              RoleAssignRequest, RoleCreateRequest, RoleCreateResponse, RoleUpdateRequest, RoleDeleteRequest,
              MyPermissions, MessageDeleteRequest, MessageDeleteBroadcast, MessageEditRequest, MessageEditBroadcast,
              ChannelUpdateRequest, ChannelPermOverride, ChannelPermOverrideSetRequest, ChannelPermOverrideListRequest,
              ChannelPermOverrideListResponse, ChannelRemoveUserRequest, ChannelPurgeRequest, ChannelPurgeResponse,
              UserMoveRequest, UserMuteRequest, UserMuteBroadcast, UserKickRequest, UserDenyRequest,
              ServerBroadcastRequest, UserBanRequest, UserUnbanRequest, UserApproveRequest, BanListEntry,
              BanListResponse, IpBanRequest, IpUnbanRequest, IpBanListEntry, IpBanListResponse,
              UserAccountDisableRequest, PendingUserInfo, PendingUsersResponse, FileWhitelistGetResponse,
              FileWhitelistSetRequest, AuditLogRequest, AuditLogEntry, AuditLogResponse, ConnectionLogRequest,
              ConnectionLogEntry, ConnectionLogResponse, MotdGetResponse, MotdSetRequest)
