// Automatic moderation's cost per stored message, beside the store it follows:
// - AutoMod::check with 50 enabled rules of mixed kinds (30 keyword lists of
//   ten terms, 10 mention limits, 10 link allow lists) on a 200- and a
//   4000-byte chat text that breaks none of them (every rule runs to its end);
// - 50 keyword rules whose patterns are 2000 bytes of words, on 4000 bytes;
// - the adversarial shape: 2000-byte patterns of short terms that occur
//   everywhere in a text of one repeated letter, each rejected for its
//   boundary (the overlapping search's worst case);
// - MessageStore::store_message of one post, in batches of 100 per commit as
//   the pass commits them. The ratio check / store is the goal's measure;
// - the keyword search alone, the term-by-term one the server used before
//   (matcher:0, the tests' oracle) beside the compiled one (matcher:1), on 50
//   rules of 2000 bytes of each shape and a 4000-byte post: a realistic word
//   list, and crafted `*`-terms that nearly occur everywhere;
// - compiling 50 such rules, what a rule change costs the main thread.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "common/clock.h"
#include "server/admin/auto_mod.h"
#include "server/channels/message_store.h"
#include "server/db/database.h"
#include "server/db/pass_transaction.h"
#include "server/net/connection_manager.h"
#include "server/admin/keyword_matcher.h"
#include "tests/server/admin/keyword_oracle.h"
#include "tests/support/test_database.h"

using namespace orvane;
using namespace orvane::server;

namespace {

const char* const WORDS[] = {"spam*",      "free money", "*casino*", "click here", "crypto giveaway",
                             "viagra",     "*porn*",     "idiot",    "scam*",      "buy followers"};

// "<word><n>" built with snprintf: GCC 12 sees a false overlap in the
// inlined concatenation of a literal and a number, and -Werror stops the build.
std::string numbered(const char* word, std::size_t n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%zu", word, n);
    return buf;
}

std::string keyword_pattern(int rule) {
    std::string p;
    for (int i = 0; i < 10; ++i) p.append(numbered(WORDS[i], static_cast<std::size_t>(rule))).append(i < 9 ? ", " : "");
    return p;
}

std::string chat_text(std::size_t bytes) {
    const std::string piece =
        "The build at https://ci.example.org/job/42 passed; notes are on www.wiki.example.org. "
        "See you at the meeting, thanks! ";
    std::string text = "Hey @ann, ";
    while (text.size() + piece.size() <= bytes) text += piece;
    while (text.size() < bytes) text += ' ';  // whole pieces only: a cut link would be a new host
    text.resize(bytes);
    return text;
}

struct Rules {
    orvane::test::TestDatabase tdb;
    AutoMod automod{tdb.db()};
    void add(AutoModRuleType type, std::string pattern, uint32_t threshold = 0) {
        AutoModRule r{0, numbered("r", automod.rules().size()), static_cast<uint8_t>(type), std::move(pattern),
                      threshold, true};
        if (!tdb.ready() || !automod.upsert(r, 1).error.empty()) {
            std::fprintf(stderr, "rule not stored\n");
            std::abort();
        }
    }
};

void realistic(Rules& rules) {
    for (int i = 0; i < 30; ++i) rules.add(AutoModRuleType::Keyword, keyword_pattern(i));
    for (int i = 0; i < 10; ++i) rules.add(AutoModRuleType::MentionLimit, "", 5 + i);
    for (int i = 0; i < 10; ++i)
        rules.add(AutoModRuleType::LinkFilter, "example.org, example.com, github.com, www.debian.org, wikipedia.org");
}

void run_check(benchmark::State& state, Rules& rules, const std::string& text) {
    for (auto _ : state) {
        auto hits = rules.automod.check(text);
        if (!hits.empty()) {  // every rule must run to its end
            std::fprintf(stderr, "unexpected hit: %s\n", hits[0].matched.c_str());
            std::abort();
        }
        benchmark::DoNotOptimize(hits);
    }
}

void BM_CheckRealistic(benchmark::State& state) {
    Rules rules;
    realistic(rules);
    run_check(state, rules, chat_text(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_CheckRealistic)->ArgName("text_bytes")->Arg(200)->Arg(4000)->Unit(benchmark::kMicrosecond);

void BM_CheckLongPatterns(benchmark::State& state) {
    Rules rules;
    for (int i = 0; i < 50; ++i) {
        std::string p;
        for (int w = 0; p.size() < 1980; ++w) p.append(numbered(WORDS[w % 10], static_cast<std::size_t>(w))).append(", ");
        p.resize(2000);
        rules.add(AutoModRuleType::Keyword, p);
    }
    run_check(state, rules, chat_text(4000));
}
BENCHMARK(BM_CheckLongPatterns)->Unit(benchmark::kMicrosecond);

void BM_CheckAdversarial(benchmark::State& state) {
    Rules rules;
    std::string p;
    while (p.size() + 3 <= 2000) p += "aa,";
    for (int i = 0; i < 50; ++i) rules.add(AutoModRuleType::Keyword, p);
    std::string text;
    if (state.range(0) == 0) {
        text.assign(4000, 'a');  // one word: every occurrence fails its boundary
    } else {
        while (text.size() < 4000) text += "a ";  // 2000 words, each a near miss
    }
    run_check(state, rules, text.append("x"));
}
BENCHMARK(BM_CheckAdversarial)->ArgName("spaced")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// ---- the keyword search alone, old and new

enum Shape { WORD_LIST, LONG_STAR_TERM, SHORT_STAR_TERMS, GROWING_TERMS, TINY_STAR_TERMS, MOST_STATES, SHAPES };

// 2000 bytes of terms `term(i)` for i = 0, 1, ...
std::string filled(const std::function<std::string(int)>& term) {
    std::string p;
    for (int i = 0;; ++i) {
        const std::string t = term(i);
        if (p.size() + t.size() + 1 > AutoMod::MAX_PATTERN_BYTES) return p;
        p.append(t).append(",");
    }
}

// "*", `a_count` letters a, then `tail` (appended: the same false overlap as above).
std::string star_run(std::size_t a_count, const char* tail) {
    std::string t = "*";
    t.append(a_count, 'a').append(tail);
    return t;
}

// Rule `rule` of the shape, and the post it is searched in; no rule matches it.
std::string shape_pattern(Shape shape, int rule) {
    switch (shape) {
        case WORD_LIST:
            return filled([&](int w) { return numbered(WORDS[w % 10], static_cast<std::size_t>(w + rule * 1000)); });
        case LONG_STAR_TERM:  // one term: all but its last byte occurs everywhere
            return star_run(1997 - static_cast<std::size_t>(rule), "b*");
        case SHORT_STAR_TERMS:  // a, then b: each compare runs nearly the whole term
            return filled([&](int i) { return star_run(static_cast<std::size_t>(8 + (i + rule) % 24), "b*"); });
        case GROWING_TERMS:  // each place ends a term of every length
            return filled([&](int i) { return star_run(static_cast<std::size_t>(1 + i + rule), "b"); });
        case TINY_STAR_TERMS:  // as many terms as fit, each turned away a byte or two after the a
            return filled([&](int i) {
                std::string t = star_run(static_cast<std::size_t>(1 + (i + rule) % 3), "");
                t += static_cast<char>(0x80 + (i / 3) % 128);
                return t.append("*");
            });
        case MOST_STATES: {  // one term per rule, shared with no other, a word start every other byte
            std::string t = numbered("r", static_cast<std::size_t>(rule));
            while (t.size() + 2 <= AutoMod::MAX_PATTERN_BYTES) t += " a";
            return t;
        }
        case SHAPES:
            break;
    }
    return "";
}

std::string shape_text(Shape shape) { return shape == WORD_LIST ? chat_text(4000) : std::string(4000, 'a'); }

std::vector<std::vector<automod::KeywordTerm>> shape_rules(Shape shape) {
    std::vector<std::vector<automod::KeywordTerm>> rules;
    for (int r = 0; r < 50; ++r) rules.push_back(automod::keyword_terms(shape_pattern(shape, r)));
    return rules;
}

std::vector<const std::vector<automod::KeywordTerm>*> pointers(const std::vector<std::vector<automod::KeywordTerm>>& rules) {
    std::vector<const std::vector<automod::KeywordTerm>*> out;
    for (const auto& r : rules) out.push_back(&r);
    return out;
}

void BM_Keywords(benchmark::State& state) {
    const auto shape = static_cast<Shape>(state.range(0));
    const auto rules = shape_rules(shape);
    const automod::KeywordMatcher matcher(pointers(rules));
    const std::string text = shape_text(shape);
    const bool compiled = state.range(1) == 1;
    const auto answer = [&] {
        return compiled ? matcher.first_terms(text) : automod::oracle::first_terms(text, rules);
    };
    for (uint32_t first : answer())
        if (first != automod::KeywordMatcher::NONE) {
            std::fprintf(stderr, "unexpected hit\n");
            std::abort();
        }
    for (auto _ : state) benchmark::DoNotOptimize(answer());
    state.counters["states"] = static_cast<double>(matcher.states());
}
BENCHMARK(BM_Keywords)
    ->ArgNames({"shape", "matcher"})
    ->ArgsProduct({{WORD_LIST, LONG_STAR_TERM, SHORT_STAR_TERMS, GROWING_TERMS, TINY_STAR_TERMS, MOST_STATES}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_CompileKeywords(benchmark::State& state) {
    const auto rules = shape_rules(static_cast<Shape>(state.range(0)));
    const auto ptrs = pointers(rules);
    for (auto _ : state) benchmark::DoNotOptimize(automod::KeywordMatcher(ptrs));
}
BENCHMARK(BM_CompileKeywords)
    ->ArgName("shape")
    ->DenseRange(WORD_LIST, MOST_STATES)
    ->Unit(benchmark::kMicrosecond);

void BM_StorePost(benchmark::State& state) {
    orvane::test::TestDatabase tdb;
    Database& db = tdb.db();
    if (!tdb.ready() || !db.execute("INSERT INTO users (id, username, password_hash, created_at) VALUES (7, 'b', 'h', 0)"))
        std::abort();
    MessageStore store(db);
    ConnectionManager connections;
    const std::string text = chat_text(static_cast<std::size_t>(state.range(0)));
    auto pass = std::make_unique<PassTransaction>(db, connections);
    int64_t in_batch = 0;
    for (auto _ : state) {
        if (store.store_message(1, 7, text, now_ms(), 0, 0, 0, "") == 0) std::abort();
        if (++in_batch == 100) {
            pass.reset();  // commits the batch
            pass = std::make_unique<PassTransaction>(db, connections);
            in_batch = 0;
        }
    }
    pass.reset();
}
BENCHMARK(BM_StorePost)->ArgName("text_bytes")->Arg(200)->Arg(4000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
