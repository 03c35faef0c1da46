// Scheduled-message, poll, direct-thread and GIF-library records: narrowed ids,
// one-byte poll counts, the direct-thread message field order and the zero
// reserved words of a GIF entry.
#include <gtest/gtest.h>

#include "common/protocol/dm_thread_records.h"
#include "common/protocol/gif_records.h"
#include "common/protocol/schedule_poll_records.h"
#include "tests/support/byte_builder.h"
#include "tests/support/record_sweep.h"

using namespace orvane;
using orvane::test::Bytes;
using orvane::test::decode;
using orvane::test::encode;

namespace {

// This decodes from the start of the vector over its full length.
template <class T>
bool decode_all(const std::vector<uint8_t>& b, T& out) {
    return decode(b.data(), b.size(), out);
}

}  // namespace

// The u64 scheduled id travels in full. The u64 message id is written as a u32, so (1<<32)+1 is
// sent as 1.
TEST(ScheduleRecords, SixtyFourBitIdsTravelAsTheirLow32Bits) {
    ScheduledMessageFired fired;
    fired.id = 12;
    fired.channel_id = 3;
    fired.message_id = (uint64_t{1} << 32) + 1;
    const auto b = encode(fired);
    EXPECT_EQ(b, Bytes().u64(12).u32(3).u32(1).take());
    ScheduledMessageFired back;
    // The field starts with all bits set, so the check proves that decoding overwrites all 64 bits
    // and does not just merge in the low 32.
    back.message_id = ~uint64_t{0};
    ASSERT_TRUE(decode_all(b, back));
    EXPECT_EQ(back.message_id, 1u);

    ScheduledMessageCreate c;
    c.channel_id = 8;
    c.content = "later";
    c.encrypted_content = {0xAB};
    // The layout is u32 channel, string content, byte field, u16 id count, u32 per id, then the
    // u64 send time. The id 0x1_0000_0002 is reduced to 2, and 0xFFFFFFFF is unchanged.
    c.id_list = {0x1'0000'0002ULL, 0xFFFF'FFFFULL};
    c.send_at = 1700000000000ULL;
    const auto cb = encode(c);
    EXPECT_EQ(cb, Bytes().u32(8).str("later").bytes({0xAB}).u16(2).u32(2).u32(0xFFFFFFFF).u64(1700000000000ULL).take());
    ScheduledMessageCreate cback;
    ASSERT_TRUE(decode_all(cb, cback));
    EXPECT_EQ(cback.id_list, (std::vector<uint64_t>{2, 0xFFFFFFFFULL}));  // zero-extended

    ScheduledMessageCreate hostile;  // a count beyond the bytes left
    // The list announces 3 ids, but only 2 u32 values follow.
    EXPECT_FALSE(decode_all(Bytes().u32(8).str("").bytes({}).u16(3).u32(1).u32(2).take(), hostile));
}

TEST(PollRecords, OneByteOptionCounts) {
    PollCreate none;
    // The layout is u32 channel, question, u8 option count, options, then the anonymous byte, the
    // multi-select byte and the u32 duration. So 0, 1, 0 here means no options, anonymous and
    // single-select.
    ASSERT_TRUE(decode_all(Bytes().u32(1).str("Q?").u8(0).u8(1).u8(0).u32(3600).take(), none));
    EXPECT_TRUE(none.options.empty());
    EXPECT_TRUE(none.anonymous);
    EXPECT_FALSE(none.multi_select);
    EXPECT_EQ(none.duration_sec, 3600u);

    PollCreate two;
    two.channel_id = 1;
    two.question = "Q?";
    two.options = {"yes", "no"};
    two.multi_select = true;
    // With multi_select set and anonymous left false, the two flag bytes are 00 01.
    EXPECT_EQ(encode(two), Bytes().u32(1).str("Q?").u8(2).str("yes").str("no").u8(0).u8(1).u32(0).take());

    // A one-byte count larger than what is left fails before anything is read.
    PollVoteBroadcast over;
    // The count of 200 options is checked against the single byte that remains.
    EXPECT_FALSE(decode_all(Bytes().u64(1).u64(2).u32(3).u8(200).u8(0).take(), over));

    PollOption o;
    o.index = 1;
    o.text = "no";
    o.vote_count = 2;
    o.voter_ids = {7, 9};
    PollCloseBroadcast closed;
    closed.poll_id = 5;
    closed.message_id = 6;
    closed.channel_id = 4;
    closed.options = {o};
    // Each option is u8 index, text, u16 vote count, u16 voter-id count, then u32 voter ids.
    const auto want = Bytes().u64(5).u64(6).u32(4).u8(1).u8(1).str("no").u16(2).u16(2).u32(7).u32(9).take();
    EXPECT_EQ(encode(closed), want);  // no closed flag
    PollVoteBroadcast vote;
    // The vote broadcast has the close broadcast's layout plus one trailing closed byte, so
    // appending 01 to those bytes yields a closed vote.
    ASSERT_TRUE(decode_all(Bytes(want).u8(1).take(), vote));
    EXPECT_TRUE(vote.closed);
    ASSERT_EQ(vote.options.size(), 1u);
    EXPECT_EQ(vote.options[0].voter_ids, (std::vector<uint32_t>{7, 9}));
}

// The message id leads, then the thread and the conversation.
TEST(DmThreadRecords, MessageBroadcastFieldOrder) {
    DmThreadMessageBroadcast m;
    m.message_id = 0x0101;
    m.dm_thread_id = 0x0202;
    m.conversation_id = 0x0303;
    m.sender_id = 4;
    m.sender_name = "ann";
    m.ciphertext = {9, 8, 7};
    m.timestamp = 1700000000001;
    m.reply_to_id = 0x0505;
    // The three u64 ids come first, then the u32 sender, the name, the ciphertext, the i64
    // timestamp and the u64 reply id.
    const auto want = Bytes()
                          .u64(0x0101)
                          .u64(0x0202)
                          .u64(0x0303)
                          .u32(4)
                          .str("ann")
                          .bytes({9, 8, 7})
                          .i64(1700000000001)
                          .u64(0x0505)
                          .take();
    EXPECT_EQ(encode(m), want);
    DmThreadMessageBroadcast back;
    ASSERT_TRUE(decode_all(want, back));
    EXPECT_EQ(back.message_id, 0x0101u);
    EXPECT_EQ(back.dm_thread_id, 0x0202u);
    EXPECT_EQ(back.conversation_id, 0x0303u);

    DmThreadMessageHistoryResponse empty;
    empty.dm_thread_id = 0x42;
    // An empty history is the u64 thread id followed by a u16 count of 0.
    EXPECT_EQ(encode(empty), Bytes().u64(0x42).u16(0).take());
}

TEST(GifRecords, ServerEntryEndsInFourZeroBytes) {
    GifLibraryEntry e;
    e.media_id = 3;
    e.filename = "cat.gif";
    e.tags = "cat";
    e.use_count = 12;
    const auto b = encode(e);
    // After the u32 use count comes a u32 that is always 0 in this test, whatever the entry's
    // other fields hold.
    EXPECT_EQ(b, Bytes().u64(3).str("cat.gif").str("cat").u32(12).u32(0).take());

    GifLibraryListResponse list;
    list.entries = {e};
    list.can_manage = true;
    // The list is a u16 entry count, each entry in the layout above, then one can_manage byte.
    auto want = Bytes().u16(1).take();
    want.insert(want.end(), b.begin(), b.end());
    want.push_back(1);
    EXPECT_EQ(encode(list), want);
    // A default broadcast encodes as a single zero byte.
    EXPECT_EQ(encode(GifLibraryUpdatedBroadcast{}), std::vector<uint8_t>{0});
}

SWEEP_RECORDS(ScheduleRecordSweep, ScheduledMessageCreate, ScheduledMessageCreated, ScheduledMessageDeleted,
              ScheduledMessageDelete, ScheduledMessageDescriptor, ScheduledMessageListResponse,
              ScheduledMessageFired)
SWEEP_RECORDS(PollRecordSweep, PollCreate, PollCreateResponse, PollVote, PollClose, PollOption, PollVoteBroadcast,
              PollCloseBroadcast)
SWEEP_RECORDS(DmThreadRecordSweep, DmThreadDescriptor, DmThreadCreateRequest, DmThreadCreateResponse,
              DmThreadListRequest, DmThreadListResponse, DmThreadDeleteRequest, DmThreadTypingStart,
              DmThreadDeleteBroadcast, DmThreadMessageSend, DmThreadMessageBroadcast, DmThreadMessageHistoryRequest,
              DmThreadMessageHistoryResponse, DmThreadTypingBroadcast)
SWEEP_RECORDS(GifRecordSweep, GifLibrarySearchRequest, GifLibraryEntry, GifLibraryListResponse, GifLibraryTagRequest,
              GifLibraryRemoveRequest, GifLibraryUpdatedBroadcast)
