// Channel and channel-message records: the posting record's optional tail with
// its one-byte rule, the read-marker flag, hostile list counts, and field order
// where same-typed fields sit side by side.
#include <gtest/gtest.h>

#include "common/protocol/channel_records.h"
#include "tests/support/wire_bytes.h"
#include "tests/support/record_sweep.h"

namespace orvane {
namespace {

using test::Bytes;
using test::from_bytes;
using test::to_bytes;

// channel 5, content "hi", reply 6, one attachment 7, encrypted content {0xEC}.
Bytes send_head() { return Bytes().u32(5).str("hi").u64(6).u16(1).u64(7).bytes({0xEC}); }

// This pins the full write order of a post. First comes the head: channel, content, reply id,
// attachment list and ciphertext. Then the embed list follows, each embed written as two strings,
// a u32, two strings and a u16 field count. After that come the u8 silent flag, the u64 forward
// id, the u32 forward channel and the forward username. Last is the signature: two byte fields, an
// i64 time and a third byte field.
TEST(ChannelRecords, TextMessageSendFieldOrder) {
    TextMessageSend m;
    m.channel_id = 5;
    m.content = "hi";
    m.reply_to_id = 6;
    m.attachment_ids = {7};
    m.encrypted_content = {0xEC};
    m.embeds = {{"a", "b", 0x0C, "c", "d", {}}};
    m.silent = true;
    // The forward id 0x0F0F and channel 0x0C0C differ, so writing them in swapped order would
    // change the bytes.
    m.forwarded_from_id = 0x0F0F;
    m.forwarded_from_channel = 0x0C0C;
    m.forwarded_from_username = "src";
    m.signature = {{0x01}, {0x02}, 0x0303, {}};
    const auto want = send_head()
                          .u16(1).str("a").str("b").u32(0x0C).str("c").str("d").u16(0)
                          .u8(1).u64(0x0F0F).u32(0x0C0C).str("src")
                          .bytes({0x01}).bytes({0x02}).i64(0x0303).bytes({});
    EXPECT_EQ(to_bytes(m), want.get());
}

// Everything after the encrypted content is optional, and the reader chooses each field by how
// many bytes remain. A single byte is taken as the silent flag, not as a two-byte embed count.
// After the flag, three bytes such as str("a") (a u16 length of 1 plus one byte) are too few for
// an 8-byte forward id. They are read as the username instead, and both forward ids stay 0. Eight
// bytes are read as the forward id, and a further four as the channel. A length prefix that
// promises more than remains fails.
TEST(ChannelRecords, TextMessageSendOptionalTail) {
    struct Case {
        const char* name;
        Bytes tail;
        bool ok;
        size_t embeds;
        bool silent;
        uint64_t forwarded_from_id;
        uint32_t forwarded_from_channel;
        std::string forwarded_from_username;
        int64_t signed_at;
    };
    const Case cases[] = {
        {"nothing after the encrypted content", Bytes(), true, 0, false, 0, 0, "", 0},
        {"one byte is the silent flag", Bytes().u8(1), true, 0, true, 0, 0, "", 0},
        {"one zero byte is a clear flag", Bytes().u8(0), true, 0, false, 0, 0, "", 0},
        {"embed list only", Bytes().u16(1).str("").str("").u32(0).str("").str("").u16(0), true, 1, false, 0, 0, "", 0},
        {"short name after silent skips both forward ids", Bytes().u16(0).u8(1).str("a"), true, 0, true, 0, 0, "a", 0},
        {"forward id then nothing", Bytes().u16(0).u8(0).u64(9), true, 0, false, 9, 0, "", 0},
        {"forward id and channel then nothing", Bytes().u16(0).u8(0).u64(9).u32(8), true, 0, false, 9, 8, "", 0},
        {"forward name cut short fails", Bytes().u16(0).u8(0).u64(9).u32(8).u16(6).u8('x'), false, 0, false, 0, 0,
         "", 0},
        {"with a signature", Bytes().u16(0).u8(1).u64(9).u32(8).str("n").bytes({}).bytes({}).i64(77).bytes({}), true, 0,
         true, 9, 8, "n", 77},
        {"signature cut short fails", Bytes().u16(0).u8(1).u64(9).u32(8).str("n").bytes({}).u32(64), false, 0, false,
         0, 0, "", 0},
        {"embed list cut short fails", Bytes().u16(2).str("x"), false, 0, false, 0, 0, "", 0},
    };
    for (const auto& c : cases) {
        // Every case shares the same head from send_head, with only the tail appended after it.
        auto input = send_head().raw(c.tail).get();
        TextMessageSend m;
        ASSERT_EQ(from_bytes(input, m), c.ok) << c.name;
        // Fields are checked only when decoding succeeds; a failed decode leaves nothing to
        // compare.
        if (!c.ok) continue;
        // The attachment list comes from the head, so it has to read as {7} whatever follows it.
        EXPECT_EQ(m.attachment_ids, std::vector<uint64_t>{7}) << c.name;
        EXPECT_EQ(m.embeds.size(), c.embeds) << c.name;
        EXPECT_EQ(m.silent, c.silent) << c.name;
        EXPECT_EQ(m.forwarded_from_id, c.forwarded_from_id) << c.name;
        EXPECT_EQ(m.forwarded_from_channel, c.forwarded_from_channel) << c.name;
        EXPECT_EQ(m.forwarded_from_username, c.forwarded_from_username) << c.name;
        EXPECT_EQ(m.signature.signed_at, c.signed_at) << c.name;
    }
    TextMessageSend cut;
    // After an attachment count of 0, the u32 length 3 promises three bytes of ciphertext, but
    // only one byte follows. The frame fails before any optional field is tried.
    EXPECT_FALSE(from_bytes(Bytes().u32(5).str("hi").u64(6).u16(0).u32(3).u8(1), cut));  // encrypted content short
}

TEST(ChannelRecords, MarkReadFlag) {
    // The base frame is a u32 channel and a u64 message id, 12 bytes with no flag byte.
    const auto base = Bytes().u32(3).u64(0x10).get();
    ASSERT_EQ(base.size(), 12u);
    ChannelMarkRead a;
    ASSERT_TRUE(from_bytes(base, a));
    // With no flag byte, allow_backwards stays false.
    EXPECT_FALSE(a.allow_backwards);
    ChannelMarkRead b;
    // A flag byte of 0x02, not only 1, reads as true.
    ASSERT_TRUE(from_bytes(Bytes().u32(3).u64(0x10).u8(0x02), b));
    EXPECT_TRUE(b.allow_backwards);
    EXPECT_EQ(b.last_read_message_id, 0x10u);
    ChannelMarkRead c;
    // A u32 where the u64 message id belongs gives just 8 bytes, so the id is cut short and the
    // frame fails.
    EXPECT_FALSE(from_bytes(Bytes().u32(3).u32(0x10), c));
}

TEST(ChannelRecords, HostileCountsFail) {
    // The frame is a name, two u8 fields, a u16 id count of 2 with two u32 ids, and then a key
    // count of 500 with only 4 bytes after it.
    ChannelCreateRequest keys;  // two ids, then a key count of 500 with 4 bytes left
    EXPECT_FALSE(from_bytes(Bytes().str("c").u8(0).u8(1).u16(2).u32(1).u32(2).u16(500).u32(0), keys));
    ChannelCreateRequest fine;
    // The passing frame has one id and one key, each key a byte field. It shows the same layout
    // decodes when the counts match the data.
    ASSERT_TRUE(from_bytes(Bytes().str("c").u8(0).u8(1).u16(1).u32(1).u16(1).bytes({0xAA}), fine));
    EXPECT_EQ(fine.member_keys, (std::vector<std::vector<uint8_t>>{{0xAA}}));
    TextMessageHistoryResponse page;  // count 3 with no bytes
    // A count of 3 with no message bytes after it has to fail, not produce three default messages.
    EXPECT_FALSE(from_bytes(Bytes().u32(1).u16(3), page));
    TextMessageHistoryResponse empty;
    ASSERT_TRUE(from_bytes(Bytes().u32(1).u16(0), empty));
    EXPECT_TRUE(empty.messages.empty());
}

// A post holds at most 10 attachment ids, at most 10 embeds and at most 25 fields per embed. Each
// pair of cases brackets one of these limits. The 65535-field case carries every byte that count
// calls for, so only the limit check can refuse it.
TEST(ChannelRecords, PostListsAreRefusedOverTheirLimitBeforeTheyGrow) {
    // An embed of `fields` empty fields.
    auto embed = [](Bytes& b, uint16_t fields) {
        // An embed is written as two strings, a u32, two strings and a u16 field count. Each field
        // is two strings and a u8.
        b.str("").str("").u32(0).str("").str("").u16(fields);
        for (uint16_t i = 0; i < fields; ++i) b.str("").str("").u8(0);
    };
    // Builds a post with the given numbers of attachments, embeds and fields per embed. The
    // content is "hi", the reply id is 0 and the ciphertext is empty.
    auto post = [&](uint16_t attachments, uint16_t embeds, uint16_t fields) {
        Bytes b = Bytes().u32(5).str("hi").u64(0).u16(attachments);
        for (uint16_t i = 0; i < attachments; ++i) b.u64(i + 1);
        b.bytes({}).u16(embeds);
        for (uint16_t i = 0; i < embeds; ++i) embed(b, fields);
        return b;
    };
    struct Case {
        const char* name;
        Bytes input;
        bool ok;
    };
    const Case cases[] = {
        {"10 attachment ids", post(10, 0, 0), true},
        {"11 attachment ids", post(11, 0, 0), false},
        {"10 embeds", post(0, 10, 0), true},
        {"11 embeds", post(0, 11, 0), false},
        {"25 fields", post(0, 1, 25), true},
        {"26 fields", post(0, 1, 26), false},
        // The attack seen: 65,535 empty fields in one embed, every byte present.
        {"65535 fields", post(0, 1, 65535), false},
    };
    for (const Case& c : cases) {
        TextMessageSend m;
        EXPECT_EQ(from_bytes(c.input, m), c.ok) << c.name;
        // Capacity is checked after failed decodes too: a count over the limit has to be refused
        // before any storage is reserved for it. Refusing it only after growing the vector would
        // not pass.
        EXPECT_LE(m.attachment_ids.capacity(), POST_ATTACHMENTS_MAX) << c.name;
        EXPECT_LE(m.embeds.capacity(), POST_EMBEDS_MAX) << c.name;
        for (const MessageEmbed& e : m.embeds) EXPECT_LE(e.fields.capacity(), EMBED_FIELDS_MAX) << c.name;
    }
}

TEST(ChannelRecords, FieldOrder) {
    // Each numeric field gets its own value (0x01 to 0x05 with 2 as a byte), so writing them in
    // the wrong order changes the output.
    ChannelDescriptor ch{0x01, 2, "voice", 0x03, false, true, 0x04, {}, "", 0x05};
    ChannelEventsSinceResponse events;
    events.channel_id = 0x10;
    events.server_time = 0x11;
    events.edits = {{0x12, "new", 0x13, {{}, {}, 0x14, {}}}};
    events.deletions = {{0x15, 0x16}};
    events.reactions_added = {{0x17, 0x18, "up", 0x19}};
    events.reactions_removed = {{0x1A, 0x1B, "down", 0x1C}};
    // Written as a u32 channel, a u16 count of 0 for the empty list, a u8 flag and a u64.
    ChannelBacklogSinceResponse backlog{0x20, {}, true, 0x21};
    // Each Golden pairs a label with the bytes actually written and the bytes expected. The
    // descriptor case shows ChannelCreateResponse writes the descriptor inline, between its
    // success byte and its message.
    const test::Golden cases[] = {
        {"ChannelCreateResponse (descriptor in place)", to_bytes(ChannelCreateResponse{true, ch, "ok"}),
         Bytes().u8(1).u32(1).u8(2).str("voice").u32(3).u8(0).u8(1).u32(4).bytes({}).str("").u32(5).str("ok")},
        {"ChannelCreateRequest", to_bytes(ChannelCreateRequest{"x", 4, true, {0x31}, {{0x32}}}),
         Bytes().str("x").u8(4).u8(1).u16(1).u32(0x31).u16(1).bytes({0x32})},
        {"ChannelDeleteResponse", to_bytes(ChannelDeleteResponse{true, 0x33, "gone"}), Bytes().u8(1).u32(0x33).str("gone")},
        {"ChannelUserEvent", to_bytes(ChannelUserEvent{0x34, 0x35, "u"}), Bytes().u32(0x34).u32(0x35).str("u")},
        {"EncryptedChannelAddMember", to_bytes(EncryptedChannelAddMember{0x36, 0x37, {0x38}}),
         Bytes().u32(0x36).u32(0x37).bytes({0x38})},
        {"TextMessageHistoryRequest", to_bytes(TextMessageHistoryRequest{0x39, 0x3A, 50}),
         Bytes().u32(0x39).i64(0x3A).u16(50)},
        {"TypingBroadcast", to_bytes(TypingBroadcast{0x40, 0x41, 0x42, "t"}), Bytes().u32(0x40).u64(0x41).u32(0x42).str("t")},
        {"MessagePinBroadcast", to_bytes(MessagePinBroadcast{0x43, 0x44, true, "p"}),
         Bytes().u32(0x43).u64(0x44).u8(1).str("p")},
        {"MessageSearchRequest", to_bytes(MessageSearchRequest{0x45, "q", 20}), Bytes().u32(0x45).str("q").u16(20)},
        {"ChannelReadMarkersSync", to_bytes(ChannelReadMarkersSync{{{0x46, 0x47, 0x48}}}),
         Bytes().u16(1).u32(0x46).u64(0x47).u32(0x48)},
        {"ChannelBacklogSinceRequest", to_bytes(ChannelBacklogSinceRequest{0x49, 0x4A, 0}),
         Bytes().u32(0x49).u64(0x4A).u16(0)},
        {"ChannelBacklogSinceResponse", to_bytes(backlog), Bytes().u32(0x20).u16(0).u8(1).u64(0x21)},
        {"ChannelEventsSinceResponse", to_bytes(events),
         Bytes().u32(0x10).i64(0x11)
             .u16(1).u64(0x12).str("new").i64(0x13).bytes({}).bytes({}).i64(0x14).bytes({})
             .u16(1).u64(0x15).i64(0x16)
             .u16(1).u64(0x17).u32(0x18).str("up").i64(0x19)
             .u16(1).u64(0x1A).u32(0x1B).str("down").i64(0x1C)},
    };
    // Each written frame is compared to its expected bytes, and the record's label is reported on
    // a mismatch.
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// Each channel record type named here is handed to the shared sweep.
SWEEP_RECORDS(ChannelRecordsSweep, ChannelListResponse, ChannelCreateRequest, ChannelCreateResponse,
              ChannelDeleteRequest, ChannelDeleteResponse, ChannelJoin, ChannelLeave, ChannelUserEvent,
              EncryptedChannelAddMember, EncryptedChannelAddMemberResponse, TextMessageSend, TextMessageHistoryRequest,
              TextMessageHistoryResponse, TypingIndicator, TypingBroadcast, MessagePinRequest, MessagePinBroadcast,
              PinnedMessagesRequest, PinnedMessagesResponse, MessageSearchRequest, MessageSearchResponse,
              ChannelMarkRead, ChannelReadMarkerEntry, ChannelReadMarkersSync, ChannelReadMarkerUpdated,
              ChannelBacklogSinceRequest, ChannelBacklogSinceResponse, ChannelEventsSinceRequest, MessageEditEvent,
              MessageDeleteEvent, ReactionEvent, ChannelEventsSinceResponse)

}  // namespace
}  // namespace orvane
