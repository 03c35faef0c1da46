// Automatic-moderation, report, webhook and slash-command records: enumerated
// bytes refused by the readers, the report request's wire order, empty records.
#include <gtest/gtest.h>

#include "common/protocol/automod_records.h"
#include "common/protocol/webhook_records.h"
#include "tests/support/wire_bytes.h"
#include "tests/support/record_sweep.h"

using namespace orvane;
using orvane::test::Bytes;
using orvane::test::from_bytes;
using orvane::test::to_bytes;
using orvane::test::decodes;

namespace {

// Builds an AutoModRule frame in which every field but the one-byte type is fixed: a u32 of 0, the
// string "links", the type, an empty string, another u32 of 0 and a trailing byte of 1. Cases
// built from it differ only in that byte, so a pass or fail comes from the reader's range check on
// the type and nothing else.
std::vector<uint8_t> rule_bytes(uint8_t type) {
    return Bytes().u32(0).str("links").u8(type).str("").u32(0).u8(1).take();
}

// Builds a ReportEntry frame that varies only the status byte. It sits after ten leading fields
// (ids, names, text and a u64) and before a run of zero or empty fields, so the status check is
// reached with a full frame on either side of it.
std::vector<uint8_t> report_entry_bytes(uint8_t status) {
    return Bytes()
        .u64(1).u32(2).str("rep").u32(3).u64(4).u32(5).str("auth").str("text").str("spam").u64(6)
        .u8(status)
        .u32(0).str("").u64(0).str("").u8(0).bytes({}).u64(0)
        .take();
}

}  // namespace

// Each reader accepts the highest value in range and refuses the next one up. Rule type 2 passes
// and 3 fails, and the upsert reader refuses type 3 the same way. Report status 2 passes and 3
// fails, and resolution 2 passes while 255 fails.
TEST(AutoModRecords, EnumeratedBytesAboveTheirRangeFail) {
    struct Case {
        const char* what;
        bool (*decoder)(const std::vector<uint8_t>&);
        std::vector<uint8_t> input;
        bool ok;
    };
    const Case cases[] = {
        {"rule type 2 (link filter)", decodes<AutoModRule>, rule_bytes(2), true},
        {"rule type 3", decodes<AutoModRule>, rule_bytes(3), false},
        {"upsert with rule type 3", decodes<AutoModRuleUpsert>, rule_bytes(3), false},
        {"report status 2 (dismissed)", decodes<ReportEntry>, report_entry_bytes(2), true},
        {"report status 3", decodes<ReportEntry>, report_entry_bytes(3), false},
        {"resolution 2", decodes<ReportResolveRequest>, Bytes().u64(9).u8(2).str("dup").take(), true},
        {"resolution 255", decodes<ReportResolveRequest>, Bytes().u64(9).u8(255).str("dup").take(), false},
    };
    // Each case calls its own decoder, and the case text is attached to any mismatch so a failing
    // row can be named.
    for (const auto& c : cases) EXPECT_EQ(c.decoder(c.input), c.ok) << c.what;
    // A bad rule inside a listing fails the whole listing.
    auto listing = Bytes().u16(1).take();
    const auto bad = rule_bytes(3);
    listing.insert(listing.end(), bad.begin(), bad.end());
    // These three bytes fill out the response after the rule, so the only thing wrong with the
    // frame is the rule's type of 3.
    listing.insert(listing.end(), {1, 0, 0});
    EXPECT_FALSE(decodes<AutoModRulesResponse>(listing));
}

// In memory the conversation id sits before the ciphertext; on the wire it is last.
TEST(ReportRecords, MessageRequestWireOrder) {
    // The fields are set in memory order, with the conversation id ahead of the ciphertext. The
    // expected bytes put it at the end: u32 channel, u64 message, reason, ciphertext, excerpt,
    // then the u64 conversation id. Each value is distinct, so a field written in the wrong place
    // shows up as a byte mismatch.
    ReportMessageRequest r;
    r.channel_id = 0x11;
    r.message_id = 0x22;
    r.reason = "spam";
    r.dm_conversation_id = 0x33;
    r.encrypted_content = {0xC0, 0xDE};
    r.excerpt = "plain";
    const auto want =
        Bytes().u32(0x11).u64(0x22).str("spam").bytes({0xC0, 0xDE}).str("plain").u64(0x33).take();
    EXPECT_EQ(to_bytes(r), want);
    ReportMessageRequest back;
    // Reading the same bytes back has to put 0x33 into dm_conversation_id and "plain" into
    // excerpt, which shows the reader follows the wire order as well.
    ASSERT_TRUE(from_bytes(want, back));
    EXPECT_EQ(back.dm_conversation_id, 0x33u);
    EXPECT_EQ(back.excerpt, "plain");

    // Removing one byte leaves 7 of the 8 bytes of that u64. The reader has to fail here instead
    // of treating the field as an optional tail.
    auto cut = want;
    cut.resize(cut.size() - 1);  // the last u64 is required
    EXPECT_FALSE(decodes<ReportMessageRequest>(cut));
}

TEST(WebhookRecords, FixedSizesAndEmptyRecords) {
    // The default list writes a u16 count of 0 followed by the listener's u8 running flag, u16
    // port and u8 TLS flag. The listener fields are written even when there are no webhooks.
    EXPECT_EQ(to_bytes(WebhookListResponse{}), Bytes().u16(0).u8(0).u16(0).u8(0).take());

    WebhookListResponse one;
    one.listener_running = true;
    one.listener_port = 8443;
    one.listener_tls = true;
    WebhookInfo w;
    w.id = 1;
    w.channel_id = 2;
    w.name = "ci";
    w.created_by = 3;
    w.created_by_name = "ann";
    w.created_at = 4;
    w.last_used_at = 5;
    w.url = "https://example.test/h";
    w.last_status = 200;
    w.failures = 6;
    one.webhooks = {w};
    // The webhook list comes first and the three listener fields come after it. The listener
    // values are 1, 8443 (as a u16) and 1.
    EXPECT_EQ(to_bytes(one), Bytes()
                               .u16(1)
                               .u32(1).u32(2).str("ci").u32(3).str("ann").u64(4).u64(5)
                               .str("https://example.test/h").u32(200).u32(6)
                               .u8(1).u16(8443).u8(1)
                               .take());

    // Empty records write nothing and read anything, even nothing.
    EXPECT_TRUE(to_bytes(AutoModRulesRequest{}).empty());
    // A record with no fields writes zero bytes.
    EXPECT_TRUE(to_bytes(WebhookListRequest{}).empty());
    EXPECT_TRUE(decodes<AutoModRulesRequest>({}));
    // The reader of an empty record consumes nothing, so extra bytes such as 0xFF do not make it
    // fail.
    EXPECT_TRUE(decodes<WebhookListRequest>({0xFF}));
}

TEST(SlashCommandRecords, EmptyRegistrationAndTheSharedListReader) {
    SlashCommandRegister none;
    // Three placeholder entries are put in before decoding; the check below only passes if a count
    // of 0 replaces them instead of being added to them.
    none.commands.resize(3);  // decoding replaces what was there
    ASSERT_TRUE(from_bytes(Bytes().u16(0).take(), none));
    EXPECT_TRUE(none.commands.empty());

    SlashCommandList list;
    list.commands.push_back({"roll", "Roll a die", "[sides]", 44, "dicebot"});
    const auto b = to_bytes(list);
    EXPECT_EQ(b, Bytes().u16(1).str("roll").str("Roll a die").str("[sides]").u32(44).str("dicebot").take());
    // deserialize_commands reads the same u16-counted list straight from a reader over
    // SlashCommandList's bytes. This shows the list reader is shared by both records. bot_user_id
    // 44 and usage "[sides]" confirm the field order inside each definition.
    BinaryReader rd(b);
    std::vector<SlashCommandDef> defs;
    ASSERT_TRUE(deserialize_commands(rd, defs));
    ASSERT_EQ(defs.size(), 1u);
    EXPECT_EQ(defs[0].bot_user_id, 44u);
    EXPECT_EQ(defs[0].usage, "[sides]");
    // A count of 2 with only part of the first definition present has to fail rather than return a
    // short list.
    EXPECT_FALSE(decodes<SlashCommandRegister>(Bytes().u16(2).str("a").take()));
}

// Each record type named here is handed to the shared sweep under the suite name given first.
SWEEP_RECORDS(AutoModRecordSweep, AutoModRulesRequest, AutoModRule, AutoModRulesResponse, AutoModRuleUpsert,
              AutoModRuleDelete, ReportMessageRequest, ReportMessageResponse, ReportListRequest, ReportEntry,
              ReportListResponse, ReportResolveRequest, ReportCountNotify)
SWEEP_RECORDS(WebhookRecordSweep, WebhookInfo, WebhookCreateRequest, WebhookCreateResponse, WebhookListRequest,
              WebhookListResponse, WebhookDeleteRequest, SlashCommandDef, SlashCommandRegister, SlashCommandList,
              SlashCommandRegisterResponse, SlashCommandInvoke, SlashCommandEvent, SlashCommandReply,
              EphemeralMessage)
