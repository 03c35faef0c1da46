// Account, gating, note, member-list, peek, storage and health records: caps of
// the u32-counted lists, note kinds, flag bytes, the found-only peek body and
// the fixed size of the health report.
#include <gtest/gtest.h>

#include "common/protocol/account_records.h"
#include "common/protocol/health_records.h"
#include "common/protocol/member_admin_records.h"
#include "tests/support/wire_bytes.h"
#include "tests/support/record_sweep.h"

using namespace orvane;
using orvane::test::Bytes;
using orvane::test::from_bytes;
using orvane::test::to_bytes;
using orvane::test::decodes;

namespace {

// Appends n copies of element after head and returns the result. head is taken by value, so the
// caller's bytes stay as they were.
std::vector<uint8_t> repeat(std::vector<uint8_t> head, const std::vector<uint8_t>& element, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) head.insert(head.end(), element.begin(), element.end());
    return head;
}

}  // namespace

TEST(AccountRecords, CappedListsAcceptTheCapAndRefuseOneMore) {
    // Encoded defaults give one list element each; code is a single u16-length string.
    const auto member = to_bytes(AdminMemberInfo{});
    const auto device = to_bytes(TrustedDevice{});
    const auto code = Bytes().str("abcd-efgh").take();
    struct Case {
        const char* what;
        bool (*decoder)(const std::vector<uint8_t>&);
        std::vector<uint8_t> input;
        bool ok;
    };
    // Each list follows a u32 count. Members come after two u32 fields, codes after a flag byte
    // and an empty string, and devices start the record. Each cap (100, 32, 1000) is accepted. One
    // more is refused even though all its elements are present.
    const Case cases[] = {
        {"100 members", decodes<AdminMemberListResponse>, repeat(Bytes().u32(500).u32(0).u32(100), member, 100), true},
        {"101 members", decodes<AdminMemberListResponse>, repeat(Bytes().u32(500).u32(0).u32(101), member, 101), false},
        {"32 codes", decodes<TotpRecoveryCodes>, repeat(Bytes().u8(1).str("").u32(32), code, 32), true},
        {"33 codes", decodes<TotpRecoveryCodes>, repeat(Bytes().u8(1).str("").u32(33), code, 33), false},
        {"1000 devices", decodes<TrustedDevicesResponse>, repeat(Bytes().u32(1000), device, 1000), true},
        {"1001 devices", decodes<TrustedDevicesResponse>, repeat(Bytes().u32(1001), device, 1001), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.decoder(c.input), c.ok) << c.what;
}

TEST(AccountRecords, NoteKindMustBeNoteOrWarning) {
    // A kind byte of 1 is accepted and 2 is refused.
    EXPECT_TRUE(decodes<ModNoteAdd>(Bytes().u32(4).u8(1).str("last warning").take()));
    EXPECT_FALSE(decodes<ModNoteAdd>(Bytes().u32(4).u8(2).str("last warning").take()));
    // Builds a one-note ModNotesResponse in which only the kind byte varies. The kind sits right
    // after the note's u64 field.
    const auto note = [](uint8_t kind) {
        return Bytes().u8(1).str("").u32(4).str("bob").i64(5).u16(1)
            .u64(6).u8(kind).u32(7).str("mod").str("n").i64(8)
            .u16(0).take();
    };
    ModNotesResponse r;
    ASSERT_TRUE(from_bytes(note(1), r));
    ASSERT_EQ(r.notes.size(), 1u);
    // Kind byte 1 decodes as Warning.
    EXPECT_EQ(r.notes[0].kind, ModNoteKind::Warning);
    // A bad kind inside any listed note fails the whole response.
    EXPECT_FALSE(decodes<ModNotesResponse>(note(2)));
}

// Flag bits: disabled, pending, banned, online from bit 0 up; the last-seen
// time travels in whole seconds, the other times in ms.
TEST(AccountRecords, AdminMemberInfoLayout) {
    AdminMemberInfo m;
    m.id = 0x21;
    m.username = "bob";
    m.created_at = 1600000000000;
    m.last_seen_at = 1700000000;
    m.pending = true;
    m.online = true;
    m.ban_expires_at = 1800000000000;
    m.ban_reason = "spam";
    // Flags 0b1010 set bit 1 (pending) and bit 3 (online). last_seen_at is written as given in
    // seconds, while created_at and ban_expires_at are in ms.
    const auto want =
        Bytes().u32(0x21).str("bob").i64(1600000000000).i64(1700000000).u8(0b1010).i64(1800000000000).str("spam").take();
    EXPECT_EQ(to_bytes(m), want);

    struct Case {
        uint8_t byte;
        bool disabled, pending, banned, online;
    };
    const Case cases[] = {{0x01, true, false, false, false}, {0x02, false, true, false, false},
                          {0x04, false, false, true, false}, {0x08, false, false, false, true},
                          {0xFF, true, true, true, true},     {0xF0, false, false, false, false}};
    for (const auto& c : cases) {
        AdminMemberInfo back;
        ASSERT_TRUE(from_bytes(Bytes().u32(1).str("").i64(0).i64(0).u8(c.byte).i64(0).str("").take(), back));
        EXPECT_EQ(back.disabled, c.disabled) << int(c.byte);
        EXPECT_EQ(back.pending, c.pending) << int(c.byte);
        EXPECT_EQ(back.banned, c.banned) << int(c.byte);
        EXPECT_EQ(back.online, c.online) << int(c.byte);
    }

    TrustedDevice d;
    d.id = 2;
    d.address = "10.0.0.1";
    d.created_at = 3;
    d.last_used_at = 4;
    d.expires_at = 5;
    d.current = true;
    // The device's flag byte carries current in bit 1, giving 0b10.
    EXPECT_EQ(to_bytes(d), Bytes().u64(2).str("10.0.0.1").i64(3).i64(4).i64(5).u8(0b10).take());
}

TEST(AccountRecords, PeekCarriesTheMessageOnlyWhenFound) {
    MessagePeekResponse missing;
    missing.channel_id = 3;
    missing.message_id = 99;
    missing.status = 1;
    missing.message.content = "not written";
    const auto b = to_bytes(missing);
    // With status 1 only channel id, message id and status are written, 4 + 8 + 1 = 13 bytes. The
    // message content set above is dropped.
    EXPECT_EQ(b, Bytes().u32(3).u64(99).u8(1).take());
    EXPECT_EQ(b.size(), 13u);
    MessagePeekResponse back;
    ASSERT_TRUE(from_bytes(b, back));
    EXPECT_EQ(back.status, 1);

    MessagePeekResponse found;
    found.channel_id = 3;
    found.message_id = 99;
    found.message.message_id = 99;
    found.message.channel_id = 3;
    found.message.content = "hello";
    const auto fb = to_bytes(found);
    MessagePeekResponse fback;
    ASSERT_TRUE(from_bytes(fb, fback));
    EXPECT_EQ(fback.message.content, "hello");
    EXPECT_EQ(to_bytes(fback), fb);
    // Status 0 means found, and then the message must follow. Stopping after the status byte
    // fails.
    EXPECT_FALSE(decodes<MessagePeekResponse>(Bytes().u32(3).u64(99).u8(0).take()));  // found, but no message
}

TEST(HealthRecords, HealthReportIs72BytesInFieldOrder) {
    ServerHealthResponse h;
    h.uptime_sec = 0x0101;
    h.memory_bytes = 0x0202;
    h.sessions = 3;
    h.online_users = 4;
    h.voice_sessions = 5;
    h.voice_channels = 6;
    h.messages_last_minute = 7;
    h.messages_last_hour = 8;
    h.bytes_in = 0x0909;
    h.bytes_out = 0x0A0A;
    h.database_bytes = 0x0B0B;
    h.media_bytes = 0x0C0C;
    const auto want = Bytes()
                          .u64(0x0101).u64(0x0202)
                          .u32(3).u32(4).u32(5).u32(6).u32(7).u32(8)
                          .u64(0x0909).u64(0x0A0A).u64(0x0B0B).u64(0x0C0C)
                          .take();
    // 2 u64 + 6 u32 + 4 u64 = 16 + 24 + 32 = 72 bytes.
    ASSERT_EQ(want.size(), 72u);
    EXPECT_EQ(to_bytes(h), want);
    // A default report is also 72 bytes: the size does not depend on the values.
    EXPECT_EQ(to_bytes(ServerHealthResponse{}).size(), 72u);
    EXPECT_TRUE(to_bytes(ServerHealthRequest{}).empty());
    EXPECT_TRUE(to_bytes(StorageStatsRequest{}).empty());
}

TEST(HealthRecords, StorageUsageListHelpersMatchTheRecord) {
    StorageStatsResponse s;
    s.top_uploaders = {{7, "ann", 1000, 2}};
    s.top_channels = {{3, "general", 500, 1}, {4, "", 10, 1}};
    BinaryWriter w;
    write_storage_usage(w, s.top_channels);
    // The list is a u16 count, then for each entry a u64, a u16-length name, a u64 byte total and
    // a u32.
    EXPECT_EQ(w.data(), Bytes().u16(2).u64(3).str("general").u64(500).u32(1).u64(4).str("").u64(10).u32(1).take());

    const auto b = to_bytes(s);
    BinaryReader rd(b);
    // Skips the response's leading string, u64, u32, u64, u64 and u32 to reach the uploader list.
    // These reads must follow StorageStatsResponse's wire order exactly.
    rd.read_string();
    rd.read_u64();
    rd.read_u32();
    rd.read_u64();
    rd.read_u64();
    rd.read_u32();
    std::vector<StorageUsage> uploaders, channels;
    ASSERT_TRUE(read_storage_usage(rd, uploaders));
    ASSERT_TRUE(read_storage_usage(rd, channels));
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0].name, "general");
    EXPECT_EQ(uploaders[0].total_bytes, 1000u);
    EXPECT_EQ(rd.read_u16(), 0u);  // the largest-files list comes last
    // Only the empty largest-files list follows the channels, so the bytes are used up.
    EXPECT_EQ(rd.remaining(), 0u);
}

// Runs the shared sweep over every account, member-admin and health record under three suite
// names.
SWEEP_RECORDS(AccountRecordSweep, LoginRecord, AccountActivityResponse, LoginHistorySet, SessionReplaced,
              TotpRecoveryRegenerate, TotpRecoveryCodes, TrustedDevice, TrustedDevicesResponse, TrustedDeviceRevoke)
SWEEP_RECORDS(MemberAdminRecordSweep, EncChannelMembersRequest, EncChannelMember, EncChannelMembersResponse,
              MemberGateState, ServerRulesAccept, ServerRulesSet, ModNote, RoleExpiry, ModNotesRequest,
              ModNotesResponse, ModNoteAdd, ModNoteDelete, UserWarningNotify, MessagePeekRequest,
              MessagePeekResponse, AdminMemberListRequest, AdminMemberInfo, AdminMemberListResponse)
SWEEP_RECORDS(HealthRecordSweep, StorageStatsRequest, StorageUsage, StorageFile, StorageStatsResponse,
              StorageMediaDelete, ServerHealthRequest, ServerHealthResponse)
