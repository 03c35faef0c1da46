// The rule store on a real database and its pure matchers, as tables of the
// texts a member might write.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/ascii_text.h"
#include "server/admin/auto_mod.h"
#include "server/admin/keyword_matcher.h"
#include "tests/server/admin/keyword_oracle.h"
#include "tests/support/test_database.h"
#include "tests/support/numbered.h"

namespace orvane::server::test {
namespace {

using orvane::test::numbered;

using orvane::test::scalar;
using orvane::test::TestDatabase;

AutoModRule rule(const std::string& name, AutoModRuleType type, const std::string& pattern, uint32_t threshold = 0,
                 bool enabled = true) {
    return AutoModRule{0, name, static_cast<uint8_t>(type), pattern, threshold, enabled};
}

TEST(AutoModMatch, KeywordBoundariesStarsAndCase) {
    struct Row {
        const char* pattern;
        const char* text;
        const char* matched;  // empty: no match
    };
    const Row rows[] = {
        {"spam", "Spam!", "spam"},
        {"spam", "spammer", ""},
        {"spam", "antispam", ""},
        {"spam*", "spammer", "spam*"},
        {"spam*", "antispam", ""},
        {"*spam", "antispam", "*spam"},
        {"*spam", "spammer", ""},
        {"*spam*", "antispammer", "*spam*"},
        {"Bad Word, spam*", "SPAMMY stuff", "spam*"},
        {"Bad Word, spam*", "what a bad word.", "Bad Word"},
        {"Bad Word, spam*", "badwords", ""},
        // Bytes of 128 and more are letters of other scripts: no boundary.
        {"spam", "\xC3\xA9spam", ""},
        {"spam", "spam\xC3\xA9", ""},
        // A rejected occurrence does not hide a later one.
        {"spam", "spamspam spam", "spam"},
        // Stars only, a semicolon inside a term, line feeds between terms.
        {"*, **", "anything", ""},
        {"a;b", "x a;b y", "a;b"},
        {"one\n two \r\n,three", "and two", "two"},
        {"", "spam", ""},
        // Searches that skip past rejected occurrences still find later ones.
        {"aa", "aaaa", ""},
        {"aa", "aaa aa", "aa"},
        {"*ab", "ababx ab", "*ab"},
        {"ab*", "xab.ab", "ab*"},
        {"spam, SPAM, ham", "ham", "ham"},
    };
    for (const Row& r : rows) {
        std::string matched;
        const bool hit = AutoMod::keyword_matches(r.text, r.pattern, &matched);
        EXPECT_EQ(hit, *r.matched != '\0') << r.pattern << " / " << r.text;
        if (hit) {
            EXPECT_EQ(matched, r.matched) << r.pattern << " / " << r.text;
        }
    }
}

// The plain reading of the keyword rule: every occurrence of every term,
// from the left, judged by its neighbours.
std::string naive_match(const std::string& text, const std::string& pattern) {
    auto word = [](unsigned char c) { return std::isalnum(c) || c == '_' || c >= 128; };
    const std::string hay = orvane::lower(text);
    for (const std::string& term : split_terms(pattern)) {
        std::string needle = orvane::lower(term);
        const bool before = needle.empty() || needle[0] != '*';
        if (!before) needle.erase(0, 1);
        const bool after = needle.empty() || needle.back() != '*';
        if (!after) needle.pop_back();
        if (needle.empty()) continue;
        for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) {
            const std::size_t end = at + needle.size();
            if ((at == 0 || !before || !word(hay[at - 1])) && (end == hay.size() || !after || !word(hay[end])))
                return term;
        }
    }
    return "";
}

// Strings drawn from the bytes that matter to the keyword rules.
struct RandomBytes {
    std::string_view alphabet;
    std::mt19937 random;
    std::size_t below(std::size_t n) { return random() % n; }
    std::string operator()(std::size_t length) {
        std::string s;
        for (std::size_t i = 0; i < length; ++i) s += alphabet[below(alphabet.size())];
        return s;
    }
};

// The matcher must agree with the plain reading on texts and patterns made of
// the bytes that matter.
TEST(AutoModMatch, KeywordsAgreeWithThePlainReading) {
    RandomBytes pick{"abA *,_.\xC3", std::mt19937(59)};
    for (int round = 0; round < 20000; ++round) {
        const std::string text = pick(pick.below(12));
        const std::string pattern = pick(pick.below(9));
        std::string matched;
        const bool hit = AutoMod::keyword_matches(text, pattern, &matched);
        ASSERT_EQ(hit ? matched : "", naive_match(text, pattern)) << "text '" << text << "' pattern '" << pattern << "'";
    }
}

// The compiled matcher against the term-by-term one it replaced, on rule sets
// that share terms (and leave some rules out) and on texts made of the bytes
// that matter; every tenth text long enough to hold many occurrences.
TEST(AutoModMatch, CompiledMatcherAgreesWithTheOracle) {
    RandomBytes pick{"abB *,\n_.\xC3", std::mt19937(61)};
    for (int round = 0; round < 5000; ++round) {
        std::vector<std::string> patterns(1 + pick.below(6));
        for (std::string& p : patterns) p = pick(pick.below(24));
        if (patterns.size() > 1 && pick.below(3) == 0) patterns.back() = patterns.front();
        std::vector<std::vector<automod::KeywordTerm>> rules;
        for (const std::string& p : patterns) rules.push_back(automod::keyword_terms(p));
        std::vector<const std::vector<automod::KeywordTerm>*> compiled;
        for (const auto& r : rules) compiled.push_back(pick.below(8) == 0 ? nullptr : &r);
        const std::string text = pick(pick.below(round % 10 == 0 ? 300 : 24));

        std::vector<uint32_t> expected = automod::oracle::first_terms(text, rules);
        for (std::size_t r = 0; r < rules.size(); ++r)
            if (compiled[r] == nullptr) expected[r] = automod::KeywordMatcher::NONE;
        std::string shown = "text '" + text + "'";
        for (const std::string& p : patterns) shown += " pattern '" + p + "'";
        ASSERT_EQ(automod::KeywordMatcher(compiled).first_terms(text), expected) << shown;
    }
}

// Long patterns of terms that occur all over a long text, nearly all of them
// turned away by a boundary: the shapes that made the old search slow.
TEST(AutoModMatch, CompiledMatcherAgreesOnCraftedRules) {
    auto pattern = [](const char* term) {
        std::string p;
        while (p.size() + std::string_view(term).size() + 1 <= AutoMod::MAX_PATTERN_BYTES) p.append(term).append(",");
        return p;
    };
    std::string run(3999, 'a');
    std::string spaced;
    while (spaced.size() < 4000) spaced += "a ";
    const std::string texts[] = {run + "b", spaced, run + " a", "x" + spaced};
    std::vector<std::string> patterns = {pattern("aa"), pattern("*aab*"), pattern("*a a*"), pattern(" a a"),
                                         pattern("*aaaaaaaaab"), "*" + std::string(1997, 'a') + "b*",
                                         pattern("a a a*"), pattern("aa*")};
    // Terms of growing length so that many end at each place.
    std::string growing;
    for (std::size_t k = 1; growing.size() + k + 1 <= AutoMod::MAX_PATTERN_BYTES; ++k)
        growing.append(k, 'a').append(k % 2 == 0 ? "*," : ",");
    patterns.push_back(growing);
    std::vector<std::vector<automod::KeywordTerm>> rules;
    for (const std::string& p : patterns) rules.push_back(automod::keyword_terms(p));
    std::vector<const std::vector<automod::KeywordTerm>*> compiled;
    for (const auto& r : rules) compiled.push_back(&r);
    const automod::KeywordMatcher matcher(compiled);
    for (const std::string& text : texts)
        EXPECT_EQ(matcher.first_terms(text), automod::oracle::first_terms(text, rules)) << text.substr(0, 40);
}

TEST(AutoModMatch, Mentions) {
    const std::pair<const char*, uint32_t> rows[] = {
        {"@a @b @c", 3},
        {"@@name", 1},
        {"mail me at user@example.com", 0},
        {"@ nobody", 0},
        {"@", 0},
        {"(@x) @_y @9", 3},
        {"\xC3\xA9@x", 0},  // after a letter of another script: inside a word
        {"@\xC3\xA9", 0},   // only ASCII name bytes start a mention
        {"", 0},
    };
    for (const auto& [text, count] : rows) EXPECT_EQ(AutoMod::count_mentions(text), count) << text;
}

TEST(AutoModMatch, LinkHosts) {
    using Hosts = std::vector<std::string>;
    const std::pair<const char*, Hosts> rows[] = {
        {"see https://Example.COM/path", {"example.com"}},
        {"http://user@evil.test/x", {"evil.test"}},
        // The colon of a password ends the host at the user name.
        {"http://user:secret@evil.test/", {"user"}},
        {"http://host.test:8080/a", {"host.test"}},
        {"http://host.test?q=1 http://two.test#frag", {"host.test", "two.test"}},
        {"go to www.site.test.", {"www.site.test"}},
        {"go to https://site.test, now", {"site.test,"}},
        {"awww.site.test", {}},
        {"(www.a.test) x", {"www.a.test"}},
        {"https://www.a.test", {"www.a.test"}},
        {"http://", {}},
        {"https://...", {}},
        {"no links here", {}},
    };
    for (const auto& [text, hosts] : rows) EXPECT_EQ(AutoMod::link_hosts(text), hosts) << text;
}

TEST(AutoModMatch, AllowList) {
    struct Row {
        const char* host;
        const char* pattern;
        bool allowed;
    };
    const Row rows[] = {
        {"example.com", "example.com", true},
        {"www.example.com", "example.com", true},
        {"example.com", "www.Example.com", true},
        {"cdn.example.com", "example.com", true},
        {"badexample.com", "example.com", false},
        {"example.org", "example.com", false},
        {"example.com", "", false},
        {"example.com", "other.test,\nexample.com", true},
        {"example.com,", "example.com", false},
        {"example.com", "www.", false},
    };
    for (const Row& r : rows) EXPECT_EQ(AutoMod::host_allowed(r.host, r.pattern), r.allowed) << r.host << " / " << r.pattern;
}

class AutoModStore : public ::testing::Test {
public:
    void SetUp() override { ASSERT_TRUE(t.ready()); }
    uint32_t add(AutoModRule r) {
        const AutoMod::Change c = store.upsert(r, 7);
        EXPECT_TRUE(c.stored && c.error.empty()) << c.error;
        return r.id;
    }
    TestDatabase t;
    AutoMod store{t.db()};
};

TEST_F(AutoModStore, CheckGivesOneHitPerEnabledRuleInIdOrder) {
    add(rule("off", AutoModRuleType::Keyword, "spam", 0, false));
    add(rule("zero", AutoModRuleType::MentionLimit, "", 1));
    const uint32_t words = add(rule("words", AutoModRuleType::Keyword, "ham, spam, eggs"));
    const uint32_t links = add(rule("links", AutoModRuleType::LinkFilter, "ok.test"));
    const uint32_t mentions = add(rule("mentions", AutoModRuleType::MentionLimit, "", 3));
    // A threshold of 0 stored by hand never hits.
    ASSERT_TRUE(t.db().execute("UPDATE automod_rules SET threshold = 0 WHERE name = 'zero'"));
    ASSERT_TRUE(store.load());

    const auto hits = store.check("spam and ham at http://ok.test http://bad.test http://worse.test @a @b @c");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].rule_id, words);
    EXPECT_EQ(hits[0].matched, "ham");  // the first term of the pattern, not of the text
    EXPECT_EQ(hits[1].rule_id, links);
    EXPECT_EQ(hits[1].matched, "bad.test");

    const auto four = store.check("@a @b @c @d");
    ASSERT_EQ(four.size(), 1u);
    EXPECT_EQ(four[0].rule_id, mentions);
    EXPECT_EQ(four[0].matched, "4 mentions");
    EXPECT_TRUE(store.check("").empty());
}

TEST_F(AutoModStore, UpsertValidatesInOrder) {
    struct Row {
        AutoModRule rule;
        const char* error;
    };
    const Row rows[] = {
        {rule("   ", AutoModRuleType::Keyword, "x"), "Rule name must be 1-64 characters"},
        {rule(std::string(65, 'n'), AutoModRuleType::Keyword, "x"), "Rule name must be 1-64 characters"},
        {rule("n", AutoModRuleType::Keyword, std::string(2001, 'x')), "Pattern is too long"},
        {rule("n", AutoModRuleType::Keyword, " ,\n, "), "Add at least one keyword"},
        {rule("n", AutoModRuleType::MentionLimit, "", 0), "Mention limit must be 1-100"},
        {rule("n", AutoModRuleType::MentionLimit, "", 101), "Mention limit must be 1-100"},
        {AutoModRule{0, "n", 3, "x", 0, true}, "Unknown rule type"},
    };
    for (Row r : rows) {
        const AutoMod::Change c = store.upsert(r.rule, 1);
        EXPECT_FALSE(c.stored);
        EXPECT_EQ(c.error, r.error);
    }
    EXPECT_EQ(scalar(t.db(), "SELECT COUNT(*) FROM automod_rules"), 0);

    // 64 bytes between blanks are stored trimmed; an empty allow list is a valid link filter.
    std::string name(2, ' ');
    name.append(64, 'n').append("\t ");
    AutoModRule padded = rule(name, AutoModRuleType::LinkFilter, "");
    EXPECT_TRUE(store.upsert(padded, 1).error.empty());
    EXPECT_EQ(padded.name, std::string(64, 'n'));
    ASSERT_EQ(store.rules().size(), 1u);
    EXPECT_EQ(store.rules()[0].name, std::string(64, 'n'));
    EXPECT_EQ(scalar(t.db(), "SELECT created_by FROM automod_rules"), 1);
}

TEST_F(AutoModStore, FiftyRulesCountDisabledOnesWhileUpdatesGoOn) {
    for (int i = 0; i < 50; ++i) add(rule(numbered("r", i), AutoModRuleType::Keyword, "x", 0, i % 2 == 0));
    AutoModRule extra = rule("one more", AutoModRuleType::Keyword, "x");
    EXPECT_EQ(store.upsert(extra, 1).error, "Too many rules");
    EXPECT_EQ(store.rules().size(), 50u);

    AutoModRule changed = store.rules()[1];
    changed.pattern = "y";
    changed.enabled = true;
    EXPECT_TRUE(store.upsert(changed, 1).error.empty());
    EXPECT_EQ(store.rules()[1].pattern, "y");
    // An id that names no row stores nothing and still succeeds.
    AutoModRule ghost = rule("ghost", AutoModRuleType::Keyword, "x");
    ghost.id = 9999;
    const AutoMod::Change c = store.upsert(ghost, 1);
    EXPECT_TRUE(c.stored && c.error.empty());
    EXPECT_EQ(store.rules().size(), 50u);

    EXPECT_TRUE(store.remove(store.rules()[0].id).error.empty());
    EXPECT_TRUE(store.remove(123456).error.empty());
    EXPECT_EQ(store.rules().size(), 49u);
}

TEST_F(AutoModStore, RowsOfUnknownTypeAreNotLoaded) {
    add(rule("kept", AutoModRuleType::Keyword, "x"));
    ASSERT_TRUE(t.db().execute("INSERT INTO automod_rules (name, type, pattern) VALUES ('future', 3, 'x')"));
    ASSERT_TRUE(store.load());
    ASSERT_EQ(store.rules().size(), 1u);
    EXPECT_EQ(store.rules()[0].name, "kept");
}

TEST_F(AutoModStore, FailedWriteAndFailedReloadAreToldApart) {
    add(rule("first", AutoModRuleType::Keyword, "x"));
    ASSERT_TRUE(t.db().execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON automod_rules WHEN NEW.name = 'refused' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    AutoModRule refused = rule("refused", AutoModRuleType::Keyword, "x");
    const AutoMod::Change write = store.upsert(refused, 1);
    EXPECT_FALSE(write.stored);
    EXPECT_EQ(write.error, "Database error");

    // The table behind a view whose rows fail to read once a second row exists:
    // the insert runs, the reload that follows does not.
    ASSERT_TRUE(t.db().execute("ALTER TABLE automod_rules RENAME TO automod_rows"));
    ASSERT_TRUE(t.db().execute(
        "CREATE VIEW automod_rules AS SELECT id, name, type, pattern, threshold, "
        "CASE WHEN (SELECT COUNT(*) FROM automod_rows) > 1 THEN abs(-9223372036854775807 - 1) ELSE enabled END "
        "AS enabled, created_by, created_at FROM automod_rows"));
    ASSERT_TRUE(t.db().execute(
        "CREATE TRIGGER through INSTEAD OF INSERT ON automod_rules BEGIN "
        "INSERT INTO automod_rows (name, type, pattern, threshold, enabled, created_by, created_at) "
        "VALUES (NEW.name, NEW.type, NEW.pattern, NEW.threshold, NEW.enabled, NEW.created_by, NEW.created_at); END"));
    AutoModRule second = rule("second", AutoModRuleType::Keyword, "x");
    const AutoMod::Change reload = store.upsert(second, 1);
    EXPECT_TRUE(reload.stored);
    EXPECT_EQ(reload.error, "Database error");
    EXPECT_EQ(scalar(t.db(), "SELECT COUNT(*) FROM automod_rows"), 2);
    ASSERT_EQ(store.rules().size(), 1u);  // the list as last loaded
    EXPECT_EQ(store.rules()[0].name, "first");
}

}  // namespace
}  // namespace orvane::server::test
