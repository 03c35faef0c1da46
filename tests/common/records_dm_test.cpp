// Direct-message and direct-call records.
#include <gtest/gtest.h>

#include "common/protocol/dm_records.h"
#include "tests/support/record_sweep.h"
#include "tests/support/wire_bytes.h"

using namespace orvane;
using namespace orvane::test;

namespace {

// Writes a u32 count followed by only `present` ids (1, 2, …). A count larger than `present` makes
// a frame that claims more ids than it carries.
std::vector<uint8_t> u32_list(uint32_t count, uint32_t present) {
    BinaryWriter w;
    w.write_u32(count);
    for (uint32_t i = 0; i < present; ++i) w.write_u32(i + 1);
    return w.data();
}

// Tokens are a fixed 16 bytes each and are written raw with no length prefix. Only the u32 count
// says how many follow, and `present` can be set lower than it.
std::vector<uint8_t> token_list(uint32_t count, uint32_t present) {
    BinaryWriter w;
    w.write_u32(count);
    std::vector<uint8_t> token(16, 0xAB);
    for (uint32_t i = 0; i < present; ++i) w.write_raw(token.data(), token.size());
    return w.data();
}

}  // namespace

// All fields are little-endian. The order is u64 conversation, u32 caller, the name string, the 16
// raw token bytes, the u16 port 0x2345 (written 45 23) and the u32 call id.
TEST(DmRecords, CallOfferFieldOrder) {
    DmCallOffer o;
    o.conversation_id = 0x1122334455667788;
    o.caller_id = 0x0A0B0C0D;
    o.caller_name = "al";
    o.voice_token.bytes.fill(0x5A);
    o.udp_port = 0x2345;
    o.dm_call_id = 0x01020304;
    const auto want = cat({hex("88 77 66 55 44 33 22 11  0D 0C 0B 0A"), wire_str("al"), std::vector<uint8_t>(16, 0x5A),
                           hex("45 23  04 03 02 01")});
    EXPECT_EQ(to_bytes(o), want);
}

TEST(DmRecords, CallStateListsAreU32CountedAndCappedAt100) {
    // The fixed head is a u32 call id of 7, a u64 conversation id of 9 and a u8 state of 2.
    const auto head = hex("07 00 00 00  09 00 00 00 00 00 00 00  02");
    struct Case {
        const char* name;
        std::vector<uint8_t> input;
        bool ok;
    };
    // A count of 101 fails even when all of its bytes are present, so the cap of 100 is checked on
    // its own and not just against the remaining length. The last case claims 2 tokens but carries
    // 1.
    const Case cases[] = {
        {"both empty", cat({head, u32_list(0, 0), token_list(0, 0)}), true},
        {"100 of each", cat({head, u32_list(100, 100), token_list(100, 100)}), true},
        {"101 ids with the bytes present", cat({head, u32_list(101, 101), token_list(0, 0)}), false},
        {"101 tokens with the bytes present", cat({head, u32_list(1, 1), token_list(101, 101)}), false},
        {"token count larger than what remains", cat({head, u32_list(0, 0), token_list(2, 1)}), false},
    };
    for (const auto& c : cases) {
        DmCallState s;
        EXPECT_EQ(from_bytes(c.input, s), c.ok) << c.name;
    }
    DmCallState s;
    // One id and one token: every head field and list entry has to land in its own member.
    ASSERT_TRUE(from_bytes(cat({head, u32_list(1, 1), token_list(1, 1)}), s));
    EXPECT_EQ(s.dm_call_id, 7u);
    EXPECT_EQ(s.conversation_id, 9u);
    EXPECT_EQ(s.state, 2);
    EXPECT_EQ(s.joined_user_ids, std::vector<uint32_t>{1});
    ASSERT_EQ(s.voice_tokens.size(), 1u);
    EXPECT_EQ(s.voice_tokens[0].bytes[15], 0xAB);
}

TEST(DmRecords, SendWithoutAttachments) {
    // The layout is u64 conversation 5, a u32-length ciphertext of 3 bytes, i64 client time 16,
    // u64 reply id 4 and a u16 attachment count of 0.
    const auto in = cat({hex("05 00 00 00 00 00 00 00"), hex("03 00 00 00 AA BB CC"),
                         hex("10 00 00 00 00 00 00 00  04 00 00 00 00 00 00 00  00 00")});
    DmSend s;
    ASSERT_TRUE(from_bytes(in, s));
    EXPECT_EQ(s.conversation_id, 5u);
    EXPECT_EQ(s.ciphertext, hex("AA BB CC"));
    EXPECT_EQ(s.client_time, 16);
    EXPECT_EQ(s.reply_to_id, 4u);
    EXPECT_TRUE(s.attachment_ids.empty());
    // Writing the decoded record gives back the same bytes.
    EXPECT_EQ(to_bytes(s), in);
    DmSend cut;
    // Dropping the last byte leaves half of the u16 attachment count.
    EXPECT_FALSE(from_bytes(std::vector<uint8_t>(in.begin(), in.end() - 1), cut)) << "the list count is required";
}

TEST(DmRecords, HistorySyncCarriesLiveDeliverBytes) {
    DmDeliver d;
    wire::SampleGen g;
    // The deliver record is filled from the sample generator, so the check below does not depend
    // on particular field values.
    wire_sample(d, g);
    DmHistorySync sync;
    sync.messages = {d, d};
    const auto one = to_bytes(d);
    // The sync writes a u16 count of 2, then each message as exactly the bytes a standalone
    // DmDeliver would produce.
    EXPECT_EQ(to_bytes(sync), cat({hex("02 00"), one, one}));
}

TEST(DmRecords, ConversationCreateKeysAreByteArraysInAU16List) {
    DmConversationCreate c;
    c.participant_ids = {2, 3};
    c.group_keys = {hex("01"), {}};
    // The layout is a u16 id count with a u32 per id, then a u16 key count, each key a u32-length
    // byte field. The empty second key becomes four zero bytes.
    EXPECT_EQ(to_bytes(c), hex("02 00  02 00 00 00  03 00 00 00  02 00  01 00 00 00 01  00 00 00 00"));
}

// Records with two fields of one width, where a swap would not show in a round trip.
TEST(DmRecords, SameWidthFieldsInTableOrder) {
    // The values 1, 2 and 3 are given to fields of the same width. A writer that swapped two of
    // them would still round-trip but would not match these bytes.
    DmReadReceipt receipt;
    receipt.conversation_id = 1;
    receipt.message_id = 2;
    DmReadReceiptSync sync;
    sync.conversation_id = 1;
    sync.user_id = 2;
    sync.last_read_message_id = 3;
    DmReactionBroadcast reaction;
    reaction.conversation_id = 1;
    reaction.message_id = 2;
    reaction.emoji_id = "e";
    reaction.user_id = 3;
    reaction.username = "u";
    reaction.added = 1;
    DmConversationDescriptor conv;
    conv.conversation_id = 1;
    conv.participant_ids = {2};
    conv.participant_names = {"n"};
    conv.is_group = false;
    conv.encrypted_group_key = {0xEE};
    conv.creator_id = 3;
    conv.is_pinned = true;
    DmConversationCreated created;
    created.success = true;
    created.conversation_id = 1;
    created.participant_ids = {2};
    created.message = "m";
    struct Case {
        const char* name;
        std::vector<uint8_t> got, want;
    };
    // The descriptor is written as a u64 id, a u16-counted list of u32 ids, a u16-counted list of
    // names, the u8 is_group flag, the u32-length key, the u32 creator and the u8 pinned flag.
    const Case cases[] = {
        {"DmReadReceipt", to_bytes(receipt), hex("01 00 00 00 00 00 00 00  02 00 00 00 00 00 00 00")},
        {"DmReadReceiptSync", to_bytes(sync), hex("01 00 00 00 00 00 00 00  02 00 00 00  03 00 00 00 00 00 00 00")},
        {"DmReactionBroadcast", to_bytes(reaction),
         cat({hex("01 00 00 00 00 00 00 00  02 00 00 00 00 00 00 00"), wire_str("e"), hex("03 00 00 00"),
              wire_str("u"), hex("01")})},
        {"DmConversationDescriptor", to_bytes(conv),
         cat({hex("01 00 00 00 00 00 00 00  01 00 02 00 00 00  01 00"), wire_str("n"),
              hex("00  01 00 00 00 EE  03 00 00 00  01")})},
        {"DmConversationCreated", to_bytes(created),
         cat({hex("01  01 00 00 00 00 00 00 00  01 00 02 00 00 00"), wire_str("m")})},
    };
    // Each record's bytes are compared to the hand-written expected bytes.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Each DM record type named here is handed to the shared sweep.
SWEEP_RECORDS(DmRecordsSweep, DmConversationCreate, DmConversationCreated, DmConversationDescriptor,
              DmConversationListResponse, DmConversationPin, DmSend, DmAck, DmHistorySync, DmReadReceipt,
              DmReadReceiptSync, DmReactionAdd, DmReactionRemove, DmReactionBroadcast, DmCallStart, DmCallAccept,
              DmCallDecline, DmCallEnd, DmCallOffer, DmCallState)
