// Thread records: optional tails, the 200 cap of the thread-level lists, flag
// bytes, and the field order of a thread message.
#include <gtest/gtest.h>

#include "common/protocol/thread_records.h"
#include "tests/support/byte_builder.h"
#include "tests/support/record_sweep.h"

using namespace orvane;
using orvane::test::Bytes;
using orvane::test::decode;
using orvane::test::encode;

namespace {

template <class T>
bool decode_all(const std::vector<uint8_t>& b, T& out) {
    return decode(b.data(), b.size(), out);
}

std::vector<uint8_t> descriptor_bytes(uint64_t id) {
    ThreadDescriptor d;
    d.thread_id = id;
    d.title = "t";
    return encode(d);
}

}  // namespace

TEST(ThreadRecords, CreateRequestFirstMessageIsOptional) {
    const auto head = Bytes().u32(5).u64(9).str("Topic").u8(1).take();
    ThreadCreateRequest r;
    ASSERT_TRUE(decode_all(head, r));
    EXPECT_EQ(r.channel_id, 5u);
    EXPECT_EQ(r.parent_message_id, 9u);
    EXPECT_EQ(r.title, "Topic");
    EXPECT_TRUE(r.is_temporary);
    EXPECT_EQ(r.first_message, "");

    auto full = head;
    const auto tail = Bytes().str("Opening post").take();
    full.insert(full.end(), tail.begin(), tail.end());
    ThreadCreateRequest withpost;
    ASSERT_TRUE(decode_all(full, withpost));
    EXPECT_EQ(withpost.first_message, "Opening post");
    EXPECT_EQ(encode(withpost), full);

    auto cut = full;
    cut.pop_back();  // a started but cut text still fails
    ThreadCreateRequest bad;
    EXPECT_FALSE(decode_all(cut, bad));
}

TEST(ThreadRecords, ThreadLevelListsAreCappedAt200) {
    struct Case {
        uint32_t count;
        bool ok;
    };
    for (const Case c : {Case{200, true}, Case{201, false}}) {
        Bytes list_of_threads;
        list_of_threads.u32(77).u32(c.count);
        Bytes list_of_messages;
        list_of_messages.u64(77).u32(c.count);
        ThreadMessageBroadcast m;
        m.content = "x";
        const auto one_message = encode(m);
        std::vector<uint8_t> threads = list_of_threads, messages = list_of_messages;
        for (uint32_t i = 0; i < c.count; ++i) {
            const auto d = descriptor_bytes(i + 1);
            threads.insert(threads.end(), d.begin(), d.end());
            messages.insert(messages.end(), one_message.begin(), one_message.end());
        }
        ThreadListResponse tl;
        EXPECT_EQ(decode_all(threads, tl), c.ok) << c.count;
        ThreadMessageHistoryResponse mh;
        EXPECT_EQ(decode_all(messages, mh), c.ok) << c.count;
        if (c.ok) {
            EXPECT_EQ(tl.threads.size(), 200u);
            EXPECT_EQ(tl.threads.back().thread_id, 200u);
            EXPECT_EQ(mh.messages.size(), 200u);
        }
    }
}

TEST(ThreadRecords, FlagRecordsNeedTheirFlagAndReadAnyNonZeroAsTrue) {
    ThreadSubscribeRequest s;
    EXPECT_FALSE(decode_all(Bytes().u64(3), s));
    ASSERT_TRUE(decode_all(Bytes().u64(3).u8(2), s));
    EXPECT_EQ(s.thread_id, 3u);
    EXPECT_TRUE(s.subscribed);

    ThreadMuteUpdate m;
    EXPECT_FALSE(decode_all(Bytes().u64(3), m));
    ThreadArchiveRequest a;
    EXPECT_FALSE(decode_all(Bytes().u64(3), a));
    ASSERT_TRUE(decode_all(Bytes().u64(3).u8(0), a));
    EXPECT_FALSE(a.archived);

    // Descriptor flags are written as 1, whatever non-zero byte they were read from.
    ThreadDescriptor d;
    d.is_temporary = true;
    d.muted = true;
    const auto b = encode(d);
    EXPECT_EQ(b, Bytes().u64(0).u32(0).u64(0).str("").u32(0).str("").i64(0).i64(0).u8(1).u8(0).u32(0).u8(0).u8(1).take());
}

TEST(ThreadRecords, ArchiveBroadcastWithoutFlagKeepsThePriorValue) {
    const auto twelve = Bytes().u64(40).u32(6).take();
    for (bool prior : {false, true}) {
        ThreadArchiveBroadcast r;
        r.archived = prior;
        ASSERT_TRUE(decode_all(twelve, r));
        EXPECT_EQ(r.thread_id, 40u);
        EXPECT_EQ(r.channel_id, 6u);
        EXPECT_EQ(r.archived, prior);
    }
    ThreadArchiveBroadcast written;
    written.thread_id = 40;
    written.channel_id = 6;
    EXPECT_EQ(encode(written).size(), 13u);  // the server always writes the flag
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
    EXPECT_EQ(encode(m), want);
    ThreadMessageBroadcast back;
    ASSERT_TRUE(decode_all(want, back));
    EXPECT_EQ(back.reply_content, "earlier");
    EXPECT_EQ(back.reply_sender, "bob");
    EXPECT_EQ(encode(back), want);
}

SWEEP_RECORDS(ThreadRecordSweep, ThreadDescriptor, ThreadCreateRequest, ThreadCreateResponse, ThreadListRequest,
              ThreadListResponse, ThreadDeleteRequest, ThreadTypingStart, ThreadDeleteBroadcast,
              ThreadArchiveBroadcast, ThreadArchiveRequest, ThreadSubscribeRequest, ThreadMuteUpdate,
              ThreadMessageSend, ThreadMessageBroadcast, ThreadMessageHistoryRequest, ThreadMessageHistoryResponse,
              ThreadMessageEditRequest, ThreadMessageEditBroadcast, ThreadMessageDeleteRequest,
              ThreadMessageDeleteBroadcast, ThreadTypingBroadcast)
