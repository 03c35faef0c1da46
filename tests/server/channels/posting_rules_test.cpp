// Posting's standalone rules: the signature's shape, mention tokens against
// real user rows, and the reply excerpt's cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/channels/posting_rules.h"
#include "tests/support/test_database.h"

namespace orvane::server::test {
namespace {

using channels::excerpt_of;
using channels::resolve_mentions;
using channels::sanitize_signature;

// Checks three posting helpers as tables: sanitize_signature either keeps a signature whole or
// clears all four of its parts; resolve_mentions turns "@name" tokens into the ids of user rows
// inserted into a TestDatabase; excerpt_of cuts reply text by bytes without splitting a multi-byte
// character. signature() fills each part with a constant byte at a chosen length, so every case
// varies only one length or the time.
MessageSignature signature(size_t key, size_t sig, int64_t at, size_t digests) {
    return {std::vector<uint8_t>(key, 1), std::vector<uint8_t>(sig, 2), at, std::vector<uint8_t>(digests, 3)};
}

TEST(SanitizeSignature, Table) {
    struct Case {
        const char* name;
        MessageSignature in;
        size_t attachments;
        bool kept;
    };
    // Kept only with a 32-byte key, a 64-byte signature, a positive time and 32 digest bytes per
    // attachment: 0 bytes for none, 64 for two; 32 bytes for two attachments or for none are both
    // refused.
    const std::vector<Case> cases = {
        {"well formed, no attachments", signature(32, 64, 1, 0), 0, true},
        {"well formed, two attachments", signature(32, 64, 5, 64), 2, true},
        {"short key", signature(31, 64, 1, 0), 0, false},
        {"long signature", signature(32, 65, 1, 0), 0, false},
        {"zero time", signature(32, 64, 0, 0), 0, false},
        {"negative time", signature(32, 64, -1, 0), 0, false},
        {"digest missing", signature(32, 64, 1, 32), 2, false},
        {"digest for no attachment", signature(32, 64, 1, 32), 0, false},
        {"empty", MessageSignature{}, 0, false},
    };
    for (const Case& c : cases) {
        // Sanitized on a copy so the original stays available to compare against.
        MessageSignature s = c.in;
        sanitize_signature(s, c.attachments);
        if (c.kept) {
            EXPECT_EQ(s.public_key, c.in.public_key) << c.name;
            EXPECT_EQ(s.signed_at, c.in.signed_at) << c.name;
            EXPECT_EQ(s.attachment_sha256, c.in.attachment_sha256) << c.name;
        } else {
            // A refused signature is cleared entirely; no part of it survives.
            EXPECT_TRUE(s.public_key.empty() && s.signature.empty() && s.signed_at == 0 &&
                        s.attachment_sha256.empty())
                << c.name;
        }
    }
}

class MentionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tdb.ready());
        // "carol" and "carol-x" both exist so the "@carol-x" case shows the token stops at '-',
        // and the 32-character name matches the cut of a longer token.
        const std::vector<std::string> names = {"alice", "Bob_2", "carol-x", "carol", std::string(32, 'l')};
        for (const std::string& name : names) {
            auto stmt = tdb.db().prepare("INSERT INTO users (username, password_hash, created_at) VALUES (?, 'h', 1)");
            stmt.bind_text(1, name);
            stmt.step();
            // max(id) right after each insert gives that user's id, kept in the order of names.
            ids.push_back(static_cast<uint32_t>(scalar(tdb.db(), "SELECT max(id) FROM users")));
        }
    }
    TestDatabase tdb;
    std::vector<uint32_t> ids;  // alice, Bob_2, carol-x, carol, 32 l's
};

TEST_F(MentionTest, Table) {
    const uint32_t alice = ids[0], bob = ids[1], carol = ids[3], ells = ids[4];
    struct Case {
        std::string text;
        std::vector<uint32_t> expected;
    };
    // Results follow first appearance, ignore case and drop repeats: "@BOB_2 ... @Alice, @bob_2"
    // gives bob then alice. A preceding letter, digit or '_' hides a mention; '(', '-', '.', '@'
    // or a byte above 0x7F do not.
    const std::vector<Case> cases = {
        {"", {}},
        {"@alice", {alice}},
        {"hi @BOB_2 and @Alice, @bob_2 again", {bob, alice}},
        {"mail me at x@alice.org", {}},
        {"_@alice 9@alice", {}},
        {"(@alice) -@alice .@alice", {alice}},
        {"@carol-x", {carol}},           // the name ends at '-'
        {"@@alice", {alice}},            // the second '@' follows a non-name byte
        {"@ alone @", {}},
        {"@nobody @alice", {alice}},
        {"@" + std::string(40, 'l'), {ells}},  // cut to 32 bytes
        {"\xC3\xA9@alice", {alice}},       // a byte above 0x7F is no name byte
        {"@alice\xC3\xA9", {alice}},
    };
    // Only names with a users row resolve, as the "@nobody" case shows.
    for (const Case& c : cases) EXPECT_EQ(resolve_mentions(tdb.db(), c.text), c.expected) << c.text;
}

TEST(ReplyExcerpt, CutsOnBytesAndCharacters) {
    // 200 bytes is the longest text kept whole; 201 becomes 197 bytes plus "...", again 200 in
    // all.
    EXPECT_EQ(excerpt_of(std::string(200, 'a')), std::string(200, 'a'));
    EXPECT_EQ(excerpt_of(std::string(201, 'a')), std::string(197, 'a') + "...");
    EXPECT_EQ(excerpt_of(std::string(250, 'a')), std::string(197, 'a') + "...");
    // A two-byte character straddling byte 197 is dropped whole.
    const std::string straddle = std::string(196, 'a') + "\xC3\xA9" + std::string(10, 'b');
    // The character occupies bytes 196 and 197, so cutting at 197 would split it; it is dropped
    // and the excerpt is 196 bytes plus "...".
    EXPECT_EQ(excerpt_of(straddle), std::string(196, 'a') + "...");
}

}  // namespace
}  // namespace orvane::server::test
