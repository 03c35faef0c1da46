// Shared records: field order pinned by hand-built bytes, the optional tails of
// the channel message and the descriptors, and the recovery-code list cap.
#include <gtest/gtest.h>

#include "common/protocol/shared_records.h"
#include "tests/common/wire_bytes.h"
#include "tests/support/record_sweep.h"

namespace orvane {
namespace {

using test::Bytes;
using test::read_wire;
using test::wire;

// Every field gets its own value, so a swapped field or a misplaced tail changes the expected
// bytes.
TextMessageBroadcast full_message() {
    TextMessageBroadcast m;
    m.message_id = 0x1111;
    m.channel_id = 0x22;
    m.sender_id = 0x33;
    m.sender_name = "alice";
    m.content = "hello";
    m.timestamp = 0x4444;
    m.reply_to_id = 0x55;
    m.reply_content = "quoted";
    m.reply_sender_name = "bob";
    m.attachments = {{0x66, "image/png", "a.png", true, {0xA1}, 0x77}};
    m.encrypted_content = {0xE1, 0xE2};
    m.reactions = {{"thumbsup", 2, {0x88, 0x99}}};
    m.edited = true;
    m.pinned = false;
    m.embeds = {{"t1", "t2", 0xAB, "t3", "t4", {{"f1", "f2", true}}}};
    m.edited_at = 0xBBBB;
    m.forwarded_from_id = 0xCC;
    m.forwarded_from_channel = 0xDD;
    m.forwarded_from_username = "carol";
    m.silent = true;
    m.is_webhook = false;
    m.signature = {{0x01}, {0x02, 0x03}, 0xEEEE, {0x04}};
    m.post_refs = {{0xF0, 0xF1, "dave", "ref"}};
    return m;
}

// Bytes of full_message() up to and including the reaction list.
Bytes message_head() {
    // The fixed head is u64 id, u32 channel, u32 sender, name, content, i64 timestamp and u64
    // reply id.
    Bytes b;
    b.u64(0x1111).u32(0x22).u32(0x33).str("alice").str("hello").i64(0x4444).u64(0x55);
    b.str("quoted").str("bob");  // the excerpt comes before the replied-to author's name
    // One attachment: u64 id, MIME type, file name, flag byte, u32-length data, then a u64.
    b.u16(1).u64(0x66).str("image/png").str("a.png").u8(1).bytes({0xA1}).u64(0x77);
    b.bytes({0xE1, 0xE2});
    // One reaction: emoji, u16 count 2, then a u16 voter count of 2 followed by two u32 voter ids.
    b.u16(1).str("thumbsup").u16(2).u16(2).u32(0x88).u32(0x99);
    return b;
}

Bytes signature_bytes() {
    Bytes b;
    // The signature is two length-prefixed byte fields, an i64 signing time, then a third byte
    // field.
    b.bytes({0x01}).bytes({0x02, 0x03}).i64(0xEEEE).bytes({0x04});
    return b;
}

TEST(SharedRecords, TextMessageBroadcastFieldOrder) {
    Bytes want = message_head();
    // The edited byte is 1 and the pinned byte is 0, and both follow the reactions.
    want.u8(1).u8(0);
    // One embed: two strings, a u32, two strings, then a u16 field count with one field of two
    // strings and a flag byte.
    want.u16(1).str("t1").str("t2").u32(0xAB).str("t3").str("t4").u16(1).str("f1").str("f2").u8(1);
    // After the embeds come the i64 edited time, the u64 forwarded id, the u32 forwarded channel,
    // the forwarded username, then the silent byte 1 and the webhook byte 0.
    want.i64(0xBBBB).u64(0xCC).u32(0xDD).str("carol").u8(1).u8(0);
    want.raw(signature_bytes());
    // The post refs come last: a u16 count, then for each ref a u64, a u32 and two strings.
    want.u16(1).u64(0xF0).u32(0xF1).str("dave").str("ref");
    EXPECT_EQ(wire(full_message()), want.get());

    TextMessageBroadcast back;
    ASSERT_TRUE(read_wire(want, back));
    // The reply excerpt and the reply author are read back into different fields, which shows
    // their order after decoding.
    EXPECT_EQ(back.reply_content, "quoted");
    EXPECT_EQ(back.reply_sender_name, "bob");
}

TEST(SharedRecords, TextMessageBroadcastOptionalTail) {
    const auto head = message_head().get();
    // This appends a tail to a copy of the head, so each case differs only in what follows the
    // reactions.
    auto with = [&](Bytes tail) {
        std::vector<uint8_t> v = head;
        v.insert(v.end(), tail.get().begin(), tail.get().end());
        return v;
    };
    // Everything after `pinned` up to the signature, with an empty embed list.
    auto through_signature = [] {
        Bytes b;
        // The values are edited 1, pinned 1, no embeds, edited_at 9, forwarded id 8, channel 7,
        // name "fw", silent 1 and webhook 1.
        b.u8(1).u8(1).u16(0).i64(9).u64(8).u32(7).str("fw").u8(1).u8(1).raw(signature_bytes());
        return b;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> input;
        bool ok;
        bool edited, pinned;
        int64_t edited_at;
        uint64_t forwarded_from_id;
        std::string forwarded_from_username;
        int64_t signed_at;
        size_t post_refs;
    };
    // A record may stop after the reactions, after edited or after the embed list. A trailing byte
    // after the signature is too short for the u16 post-ref count and is ignored. A list whose
    // items are cut short fails.
    const Case cases[] = {
        {"ends after the reactions", head, true, false, false, 0, 0, "", 0, 0},
        {"ends after edited", with(Bytes().u8(1)), true, true, false, 0, 0, "", 0, 0},
        {"one byte after pinned fails at the forward name", with(Bytes().u8(1).u8(1).u8(0)), false, {}, {}, 0, 0, "", 0, 0},
        {"ends after the embed list", with(Bytes().u8(0).u8(1).u16(0)), true, false, true, 0, 0, "", 0, 0},
        {"short rest after the embeds is the forward name",
         with(Bytes().u8(0).u8(0).u16(0).str("")), true, false, false, 0, 0, "", 0, 0},
        {"through the signature", with(through_signature()), true, true, true, 9, 8, "fw", 0xEEEE, 0},
        {"one byte after the signature: no post refs", with(through_signature().u8(0x05)), true, true, true, 9, 8,
         "fw", 0xEEEE, 0},
        {"post refs read", with(through_signature().u16(1).u64(1).u32(2).str("x").str("y")), true, true, true, 9, 8,
         "fw", 0xEEEE, 1},
        {"post ref list cut short", with(through_signature().u16(1).u64(1)), false, {}, {}, 0, 0, "", 0, 0},
        {"embed list cut short", with(Bytes().u8(0).u8(0).u16(1).str("t")), false, {}, {}, 0, 0, "", 0, 0},
    };
    for (const auto& c : cases) {
        TextMessageBroadcast m;
        ASSERT_EQ(read_wire(c.input, m), c.ok) << c.name;
        // After a failed read the record may be partly filled, so only successful cases are
        // compared.
        if (!c.ok) continue;
        EXPECT_EQ(m.edited, c.edited) << c.name;
        EXPECT_EQ(m.pinned, c.pinned) << c.name;
        EXPECT_EQ(m.edited_at, c.edited_at) << c.name;
        EXPECT_EQ(m.forwarded_from_id, c.forwarded_from_id) << c.name;
        EXPECT_EQ(m.forwarded_from_username, c.forwarded_from_username) << c.name;
        EXPECT_EQ(m.signature.signed_at, c.signed_at) << c.name;
        EXPECT_EQ(m.post_refs.size(), c.post_refs) << c.name;
        // The head always carries exactly one reaction, so every successful case must keep it.
        EXPECT_EQ(m.reactions.size(), 1u) << c.name;
    }
}

TEST(SharedRecords, DescriptorFieldOrder) {
    ChannelDescriptor ch{0x01, 3, "general", 0x02, true, false, 0x03, {0xC1}, "topic", 0x04};
    FriendInfo fr{0x10, "erin", 2, true, {0xD1}, 0x11, "hi", 0x12};
    RoleDescriptor ro{0x20, "Mod", 0x21, "#FFFFFF", 0x22, {0xF1}};
    UserInfo us{0x30, "frank", true, true, "bio", 4, "busy"};
    DmDeliver dm{0x40, 0x41, 0x42, "gina", {0xB1}, 0x43, 0x44, {}, {}};
    MessageSignature unsigned_msg;
    const test::Golden cases[] = {
        {"ChannelDescriptor", wire(ch),
         Bytes().u32(1).u8(3).str("general").u32(2).u8(1).u8(0).u32(3).bytes({0xC1}).str("topic").u32(4)},
        {"FriendInfo", wire(fr),
         Bytes().u32(0x10).str("erin").u8(2).u8(1).bytes({0xD1}).u64(0x11).str("hi").i64(0x12)},
        {"RoleDescriptor", wire(ro), Bytes().u32(0x20).str("Mod").u64(0x21).str("#FFFFFF").u32(0x22).bytes({0xF1})},
        {"UserInfo", wire(us), Bytes().u32(0x30).str("frank").u8(1).u8(1).str("bio").u8(4).str("busy")},
        {"DmDeliver", wire(dm),
         Bytes().u64(0x40).u64(0x41).u32(0x42).str("gina").bytes({0xB1}).i64(0x43).u64(0x44).u16(0).u16(0)},
        {"unsigned signature", wire(unsigned_msg), Bytes().u32(0).u32(0).i64(0).u32(0)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(SharedRecords, DescriptorTails) {
    // The channel head ends after the byte field, so the topic and the u32 slow-mode value are the
    // optional tail.
    const auto channel_head = Bytes().u32(1).u8(0).str("c").u32(0).u8(0).u8(0).u32(0).bytes({});
    {
        ChannelDescriptor c;
        ASSERT_TRUE(read_wire(channel_head, c));
        EXPECT_EQ(c.topic, "");
        EXPECT_EQ(c.slow_mode_sec, 0u);
    }
    {
        ChannelDescriptor c;
        // Three bytes after the topic are too few for the u32 slow mode, so it stays 0 and the
        // read still succeeds.
        ASSERT_TRUE(read_wire(Bytes(channel_head).str("t").fill(3, 0x7F), c));
        EXPECT_EQ(c.topic, "t");
        EXPECT_EQ(c.slow_mode_sec, 0u);
        // With four bytes present, slow mode reads as 30.
        ASSERT_TRUE(read_wire(Bytes(channel_head).str("t").u32(30), c));
        EXPECT_EQ(c.slow_mode_sec, 30u);
    }

    // The user head stops after the online byte, and everything after it is optional.
    const auto user_head = Bytes().u32(7).str("u").u8(1);
    {
        UserInfo u;
        ASSERT_TRUE(read_wire(user_head, u));
        EXPECT_FALSE(u.has_avatar);
        EXPECT_EQ(u.bio, "");
        UserInfo cut;  // bio promises 9 bytes, 2 remain: the record still succeeds
        ASSERT_TRUE(read_wire(Bytes(user_head).u8(1).u16(9).u8('a').u8('b'), cut));
        EXPECT_TRUE(cut.has_avatar);
        EXPECT_EQ(cut.bio, "");
        UserInfo bad;
        // Without the online byte the read fails, so the optional part begins only after it.
        EXPECT_FALSE(read_wire(Bytes().u32(7).str("u"), bad));
    }

    // The friend head is id, name, two bytes and an empty byte field, and the fields after it are
    // optional.
    const auto friend_head = Bytes().u32(7).str("f").u8(1).u8(0).bytes({});
    {
        FriendInfo f;
        ASSERT_TRUE(read_wire(Bytes(friend_head).str("abc"), f));  // 5 bytes: too short for last_seen_at
        EXPECT_EQ(f.last_seen_at, 0u);
        EXPECT_EQ(f.note, "abc");
        // The created time also keeps its default of 0 when only the note is present.
        EXPECT_EQ(f.created_at, 0);
        FriendInfo g;
        ASSERT_TRUE(read_wire(Bytes(friend_head).u64(1700000000), g));
        EXPECT_EQ(g.last_seen_at, 1700000000u);
        FriendInfo h;  // a note that is cut short fails
        // Unlike the user's bio, the friend's note fails the record when it is cut short.
        EXPECT_FALSE(read_wire(Bytes(friend_head).u64(1).u16(5).u8('x'), h));
    }

    RoleDescriptor r;
    // The record ends right after the u32, so the icon bytes are absent and the icon decodes as
    // empty.
    ASSERT_TRUE(read_wire(Bytes().u32(1).str("r").u64(1).str("#000000").u32(0), r));
    EXPECT_TRUE(r.icon.empty());
}

TEST(SharedRecords, RecoveryCodeListCap) {
    // This writes a u32 code count followed by `present` codes, so the count can exceed the data.
    auto codes = [](uint32_t count, uint32_t present) {
        Bytes b;
        b.u32(count);
        for (uint32_t i = 0; i < present; ++i) b.str("abcd-efgh");
        return b.get();
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> input;
        bool ok;
        bool flag_set;
    } cases[] = {
        {"empty", codes(0, 0), true, false},
        {"32 codes", codes(32, 32), true, false},
        {"33 codes refused without marking the reader", codes(33, 33), false, false},
        {"count larger than the bytes left", codes(5, 0), false, true},
        {"last code cut short", [&] { auto v = codes(2, 2); v.pop_back(); return v; }(), false, true},
    };
    for (const auto& c : cases) {
        BinaryReader r(c.input);
        std::vector<std::string> out;
        EXPECT_EQ(read_codes(r, out), c.ok) << c.name;
        // The cap refusal at 33 leaves the reader's failure flag clear, while running out of bytes
        // sets it. This lets callers tell an oversized list from a truncated one.
        EXPECT_EQ(r.failed(), c.flag_set) << c.name;
    }
}

SWEEP_RECORDS(SharedRecordsSweep, ServerNotice, AttachmentInfo, ReactionInfo, EmbedField, MessageEmbed,
              MessageSignature, PostRef, TextMessageBroadcast, ChannelDescriptor, UserInfo, FriendInfo,
              RoleDescriptor, DmDeliver)

}  // namespace
}  // namespace orvane
