// Thread records: optional tails, the 200 cap of the thread-level lists, flag
// bytes, and the field order of a thread message.
#include <gtest/gtest.h>

#include "common/protocol/thread_records.h"
#include "tests/support/wire_bytes.h"
#include "tests/support/record_sweep.h"

using namespace orvane;
using orvane::test::Bytes;
using orvane::test::from_bytes;
using orvane::test::to_bytes;

namespace {

// Serializes a descriptor whose only set fields are the given thread id and the title "t", so list
// payloads are built from whole, valid entries.
std::vector<uint8_t> descriptor_bytes(uint64_t id) {
    ThreadDescriptor d;
    d.thread_id = id;
    d.title = "t";
    return to_bytes(d);
}

}  // namespace

TEST(ThreadRecords, CreateRequestFirstMessageIsOptional) {
    // The head stops after the temporary flag, so the request parses with first_message left
    // empty.
    const auto head = Bytes().u32(5).u64(9).str("Topic").u8(1).take();
    ThreadCreateRequest r;
    ASSERT_TRUE(from_bytes(head, r));
    EXPECT_EQ(r.channel_id, 5u);
    EXPECT_EQ(r.parent_message_id, 9u);
    EXPECT_EQ(r.title, "Topic");
    EXPECT_TRUE(r.is_temporary);
    EXPECT_EQ(r.first_message, "");

    // Appending the text makes the same bytes a full request, and writing that request back must
    // reproduce them byte for byte.
    auto full = head;
    const auto tail = Bytes().str("Opening post").take();
    full.insert(full.end(), tail.begin(), tail.end());
    ThreadCreateRequest withpost;
    ASSERT_TRUE(from_bytes(full, withpost));
    EXPECT_EQ(withpost.first_message, "Opening post");
    EXPECT_EQ(to_bytes(withpost), full);

    auto cut = full;
    cut.pop_back();  // a started but cut text still fails
    ThreadCreateRequest bad;
    EXPECT_FALSE(from_bytes(cut, bad));
}

TEST(ThreadRecords, ThreadLevelListsAreCappedAt200) {
    struct Case {
        uint32_t count;
        bool ok;
    };
    // Each count is backed by that many complete entries, so the 201 case fails on the cap itself
    // and not on running out of bytes.
    for (const Case c : {Case{200, true}, Case{201, false}}) {
        Bytes list_of_threads;
        // The thread list puts a u32 before its u32 count and the message history puts a u64
        // there, so the two prefixes differ in width.
        list_of_threads.u32(77).u32(c.count);
        Bytes list_of_messages;
        list_of_messages.u64(77).u32(c.count);
        ThreadMessageBroadcast m;
        m.content = "x";
        const auto one_message = to_bytes(m);
        std::vector<uint8_t> threads = list_of_threads, messages = list_of_messages;
        for (uint32_t i = 0; i < c.count; ++i) {
            // Ids run from 1, so at the cap the last thread must carry id 200, which also checks
            // that entries keep their order.
            const auto d = descriptor_bytes(i + 1);
            threads.insert(threads.end(), d.begin(), d.end());
            messages.insert(messages.end(), one_message.begin(), one_message.end());
        }
        ThreadListResponse tl;
        EXPECT_EQ(from_bytes(threads, tl), c.ok) << c.count;
        ThreadMessageHistoryResponse mh;
        EXPECT_EQ(from_bytes(messages, mh), c.ok) << c.count;
        if (c.ok) {
            EXPECT_EQ(tl.threads.size(), 200u);
            EXPECT_EQ(tl.threads.back().thread_id, 200u);
            EXPECT_EQ(mh.messages.size(), 200u);
        }
    }
}

TEST(ThreadRecords, FlagRecordsNeedTheirFlagAndReadAnyNonZeroAsTrue) {
    ThreadSubscribeRequest s;
    // Without the trailing flag byte the request is refused; with byte 2 it parses and reads as
    // subscribed.
    EXPECT_FALSE(from_bytes(Bytes().u64(3), s));
    ASSERT_TRUE(from_bytes(Bytes().u64(3).u8(2), s));
    EXPECT_EQ(s.thread_id, 3u);
    EXPECT_TRUE(s.subscribed);

    // The mute and archive records also refuse a payload that stops after the u64 id, and a zero
    // byte reads as false.
    ThreadMuteUpdate m;
    EXPECT_FALSE(from_bytes(Bytes().u64(3), m));
    ThreadArchiveRequest a;
    EXPECT_FALSE(from_bytes(Bytes().u64(3), a));
    ASSERT_TRUE(from_bytes(Bytes().u64(3).u8(0), a));
    EXPECT_FALSE(a.archived);

    // Descriptor flags are written as 1, whatever non-zero byte they were read from.
    ThreadDescriptor d;
    d.is_temporary = true;
    d.muted = true;
    const auto b = to_bytes(d);
    // Only the two flags set above are 1 in the expected bytes; every other field is a zero number
    // or an empty string.
    EXPECT_EQ(b, Bytes().u64(0).u32(0).u64(0).str("").u32(0).str("").i64(0).i64(0).u8(1).u8(0).u32(0).u8(0).u8(1).take());
}

TEST(ThreadRecords, ArchiveBroadcastWithoutFlagKeepsThePriorValue) {
    // Twelve bytes hold the u64 thread id and the u32 channel id with no archive flag.
    const auto twelve = Bytes().u64(40).u32(6).take();
    for (bool prior : {false, true}) {
        ThreadArchiveBroadcast r;
        r.archived = prior;
        // Parsing leaves archived as it was before the call, which is why the loop runs with both
        // prior values.
        ASSERT_TRUE(from_bytes(twelve, r));
        EXPECT_EQ(r.thread_id, 40u);
        EXPECT_EQ(r.channel_id, 6u);
        EXPECT_EQ(r.archived, prior);
    }
    ThreadArchiveBroadcast written;
    written.thread_id = 40;
    written.channel_id = 6;
    EXPECT_EQ(to_bytes(written).size(), 13u);  // the server always writes the flag
}

// The answered message's text comes before its author, and the thread message
// id before the thread id.
TEST(ThreadRecords, MessageBroadcastFieldOrder) {
    ThreadMessageBroadcast m;
    m.message_id = 0x1111;
    m.thread_id = 0x2222;
    m.channel_id = 3;
    m.sender_id = 4;
    m.sender_name = "ann";
    m.content = "hello";
    m.timestamp = 1700000000000;
    m.reply_to_id = 0x5555;
    m.reply_content = "earlier";
    m.reply_sender = "bob";
    AttachmentInfo a;
    a.media_id = 6;
    a.mime_type = "image/png";
    a.filename = "p.png";
    a.thumbnail = {1, 2};
    a.preview_id = 7;
    m.attachments = {a};
    ReactionInfo re;
    re.emoji_id = "thumbsup";
    re.count = 1;
    re.user_ids = {4};
    m.reactions = {re};
    m.edited = true;
    // Each attachment is a u64 media id, the mime string, the filename string, a zero byte, the
    // thumbnail bytes and a u64 preview id; each reaction is the emoji string, a u16 count, a u16
    // user-id count and the u32 user ids; the edited flag closes the message.
    const auto want = Bytes()
                          .u64(0x1111)
                          .u64(0x2222)
                          .u32(3)
                          .u32(4)
                          .str("ann")
                          .str("hello")
                          .i64(1700000000000)
                          .u64(0x5555)
                          .str("earlier")
                          .str("bob")
                          .u16(1)
                          .u64(6).str("image/png").str("p.png").u8(0).bytes({1, 2}).u64(7)
                          .u16(1)
                          .str("thumbsup").u16(1).u16(1).u32(4)
                          .u8(1)
                          .take();
    EXPECT_EQ(to_bytes(m), want);
    ThreadMessageBroadcast back;
    // Parsing and then writing again must give the same bytes, so no field is dropped or moved on
    // a round trip.
    ASSERT_TRUE(from_bytes(want, back));
    EXPECT_EQ(back.reply_content, "earlier");
    EXPECT_EQ(back.reply_sender, "bob");
    EXPECT_EQ(to_bytes(back), want);
}

SWEEP_RECORDS(ThreadRecordSweep, ThreadDescriptor, ThreadCreateRequest, ThreadCreateResponse, ThreadListRequest,
              ThreadListResponse, ThreadDeleteRequest, ThreadTypingStart, ThreadDeleteBroadcast,
              ThreadArchiveBroadcast, ThreadArchiveRequest, ThreadSubscribeRequest, ThreadMuteUpdate,
              ThreadMessageSend, ThreadMessageBroadcast, ThreadMessageHistoryRequest, ThreadMessageHistoryResponse,
              ThreadMessageEditRequest, ThreadMessageEditBroadcast, ThreadMessageDeleteRequest,
              ThreadMessageDeleteBroadcast, ThreadTypingBroadcast)

// The reaction payloads have no record: their layout is checked against a
// hand spelling here.
TEST(ThreadRecords, ReactionRequestLayoutAndShortPayloads) {
    const auto wire = Bytes().u64(7).u64(9).str("fire").take();
    ThreadReactionRequest r;
    ASSERT_TRUE(from_bytes(wire, r));
    EXPECT_EQ(r.thread_id, 7u);
    EXPECT_EQ(r.message_id, 9u);
    EXPECT_EQ(r.emoji_id, "fire");
    EXPECT_EQ(to_bytes(r), wire);

    auto longer = wire;
    longer.push_back(0xAB);  // bytes after the emoji id are ignored
    ThreadReactionRequest tail;
    ASSERT_TRUE(from_bytes(longer, tail));
    EXPECT_EQ(tail.emoji_id, "fire");

    // The cuts stop before any field, after the thread id, after the message id, one byte into the
    // emoji string's encoding and one byte short of its end; each must fail.
    for (size_t cut : {size_t{0}, size_t{8}, size_t{16}, size_t{17}, wire.size() - 1}) {
        ThreadReactionRequest shortr;
        EXPECT_FALSE(from_bytes(std::vector<uint8_t>(wire.begin(), wire.begin() + cut), shortr)) << cut;
    }
}

TEST(ThreadRecords, ReactionBroadcastLayoutAndRoundTrip) {
    // Each reaction is written as its emoji string, the u16 count, a u16 length of the user list
    // and the u32 user ids, after the two u64 ids and a u16 reaction count.
    ThreadReactionBroadcast b{3, 4, {{"fire", 2, {10, 11}}, {"custom:cat", 1, {12}}}};
    const auto wire = Bytes()
                          .u64(3)
                          .u64(4)
                          .u16(2)
                          .str("fire").u16(2).u16(2).u32(10).u32(11)
                          .str("custom:cat").u16(1).u16(1).u32(12)
                          .take();
    EXPECT_EQ(to_bytes(b), wire);
    ThreadReactionBroadcast back;
    ASSERT_TRUE(from_bytes(wire, back));
    EXPECT_EQ(to_bytes(back), wire);
    ASSERT_EQ(back.reactions.size(), 2u);
    EXPECT_EQ(back.reactions[1].user_ids, std::vector<uint32_t>{12});

    ThreadReactionBroadcast empty;
    // A zero reaction count is valid and yields an empty list.
    ASSERT_TRUE(from_bytes(Bytes().u64(3).u64(4).u16(0).take(), empty));
    EXPECT_TRUE(empty.reactions.empty());
    ThreadReactionBroadcast cut;
    // Dropping the last byte cuts the final user id, which must fail.
    EXPECT_FALSE(from_bytes(std::vector<uint8_t>(wire.begin(), wire.end() - 1), cut));
    EXPECT_FALSE(from_bytes(Bytes().u64(3).u64(4).u16(5).take(), cut));  // more entries than bytes
}
