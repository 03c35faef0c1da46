// Automatic moderation rules: the table `automod_rules` (created here, not by
// the schema: a failed CREATE is printed by the database and the start goes
// on) and a copy of its rows for matching. A hit is only ever recorded by the
// caller; nothing here blocks or changes a message.
//
// Threads: main thread only; checked in checking builds. The matchers are
// pure and take any bytes. Every change compiles the keyword rules into one
// matcher, so a check costs by the text's length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/owner_thread.h"
#include "common/protocol/automod_records.h"
#include "server/admin/auto_mod_terms.h"
#include "server/admin/keyword_matcher.h"
#include "server/core/server_fwd.h"

namespace orvane::server {

// The rule types a record carries (AutoModRule::type).
enum class AutoModRuleType : uint8_t { Keyword = 0, MentionLimit = 1, LinkFilter = 2 };

class AutoMod {
public:
    static constexpr std::size_t MAX_RULES = 50;       // checked on creation; disabled rules count
    static constexpr std::size_t MAX_NAME_BYTES = 64;  // after trimming
    static constexpr std::size_t MAX_PATTERN_BYTES = 2000;
    static constexpr uint32_t MENTION_LIMIT_MAX = 100;

    struct Hit {
        uint32_t rule_id = 0;
        std::string rule_name;
        std::string matched;
    };

    // What a change did. `stored` with an error: the row was written but the
    // list could not be reloaded, so the list in memory is the old one.
    struct Change {
        bool stored = false;
        std::string error;
    };

    explicit AutoMod(Database& db);
    AutoMod(const AutoMod&) = delete;
    AutoMod& operator=(const AutoMod&) = delete;

    // Replaces the list with the table's rows; rows of an unknown type are
    // skipped. False (list unchanged) when the rows cannot be read.
    bool load();
    // Validates, then updates (id != 0) or inserts the rule and reloads. The
    // name is trimmed in place; a creation gets its new id. An update of an
    // id that names no row stores nothing and succeeds.
    Change upsert(AutoModRule& rule, uint32_t acting_user_id);
    // Deletes the row (an unknown id is no error) and reloads; `stored` when
    // the delete ran.
    Change remove(uint32_t rule_id);
    std::vector<AutoModRule> rules();
    // At most one hit per enabled rule, in rule id order.
    std::vector<Hit> check(std::string_view text);

    // ---- pure matchers
    // `matched`, when given, receives the term as the pattern spells it.
    static bool keyword_matches(std::string_view text, std::string_view pattern, std::string* matched = nullptr);
    static uint32_t count_mentions(std::string_view text);
    // Lower-cased hosts of http://, https:// and www. links, in text order.
    static std::vector<std::string> link_hosts(std::string_view text);
    // `host` lower case; the host or a parent domain is listed in `pattern`.
    static bool host_allowed(std::string_view host, std::string_view pattern);

private:
    // A rule's pattern taken apart at load: a check does not split, lower or
    // strip it again for every message. Keyword terms are only read for what
    // a hit shows; the matcher finds them.
    struct Compiled {
        std::vector<automod::KeywordTerm> terms;  // keyword rules
        std::vector<std::string> allowed;         // link filters
    };

    Database& db_;
    OwnerThread owner_{"automod rules"};
    std::vector<AutoModRule> rules_;  // by id
    std::vector<Compiled> compiled_;  // one per rule, same order
    automod::KeywordMatcher matcher_;  // the enabled keyword rules; its rule r is rules_[r]
};

// Terms separated by commas or line feeds, each trimmed; empty ones dropped.
std::vector<std::string> split_terms(std::string_view pattern);

}  // namespace orvane::server
