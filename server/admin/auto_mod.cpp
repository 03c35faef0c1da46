/*
 * AutoMod keeps the automod_rules rows in memory, with each pattern taken apart once and one
 * keyword matcher built over the enabled keyword rules, so check tests a message against every
 * rule without touching the table. upsert and remove write one row and then call load. load
 * replaces the rules, their compiled forms and the matcher only after the whole read has
 * succeeded. All three share the table's id order, and check indexes them together. Each method
 * here other than the constructor starts with owner_.check().
 */
#include "server/admin/auto_mod.h"

#include <optional>

#include "common/clock.h"
#include "server/admin/member_gate.h"
#include "server/db/database.h"

namespace orvane::server {
namespace {

constexpr const char* DB_ERROR = "Database error";

// Relies on LinkFilter being the highest type value: 0, 1 and 2 pass, while 3 and above do not.
bool known_type(uint8_t type) { return type <= static_cast<uint8_t>(AutoModRuleType::LinkFilter); }

// Why the rule cannot be stored; empty when it can. The name is trimmed already.
std::string refusal(const AutoModRule& rule) {
    // Both limits count bytes: a 64-byte name passes and a 65-byte name is refused.
    if (rule.name.empty() || rule.name.size() > AutoMod::MAX_NAME_BYTES) return "Rule name must be 1-64 characters";
    if (rule.pattern.size() > AutoMod::MAX_PATTERN_BYTES) return "Pattern is too long";
    if (!known_type(rule.type)) return "Unknown rule type";
    switch (static_cast<AutoModRuleType>(rule.type)) {
        case AutoModRuleType::Keyword:
            // A pattern made only of separators and spaces, such as a lone comma, yields no term.
            if (split_terms(rule.pattern).empty()) return "Add at least one keyword";
            break;
        case AutoModRuleType::MentionLimit:
            // A threshold of 0 is refused here; check also skips a rule whose threshold is 0.
            if (rule.threshold < 1 || rule.threshold > AutoMod::MENTION_LIMIT_MAX)
                return "Mention limit must be 1-100";
            break;
        case AutoModRuleType::LinkFilter:
            // Any pattern is stored; an empty allow list makes every linked host a hit.
            break;
    }
    return "";
}

// Binds parameters 1 to 5, in the order the UPDATE and INSERT texts share; callers bind the rest.
void bind_fields(Database::Statement& stmt, const AutoModRule& rule) {
    stmt.bind_text(1, rule.name);
    stmt.bind_int(2, rule.type);
    stmt.bind_text(3, rule.pattern);
    stmt.bind_int64(4, rule.threshold);
    stmt.bind_int(5, rule.enabled ? 1 : 0);
}

}  // namespace

AutoMod::AutoMod(Database& db) : db_(db) {}

bool AutoMod::load() {
    owner_.check();
    // ORDER BY id sets the one index order that rules_, compiled_ and the matcher share.
    auto stmt = db_.prepare("SELECT id, name, type, pattern, threshold, enabled FROM automod_rules ORDER BY id");
    if (!stmt.valid()) return false;
    std::vector<AutoModRule> loaded;
    std::vector<Compiled> compiled;
    while (stmt.step()) {
        const int64_t type = stmt.col_int64(2);
        // A client's reader refuses a type it does not know: one such row
        // would make every rule list undecodable.
        if (type < 0 || type > static_cast<int64_t>(AutoModRuleType::LinkFilter)) continue;
        AutoModRule r;
        r.id = stmt.col_u32(0);
        r.name = stmt.col_text(1);
        r.type = static_cast<uint8_t>(type);
        r.pattern = stmt.col_text(3);
        r.threshold = stmt.col_u32(4);
        r.enabled = stmt.col_int64(5) != 0;
        Compiled c;
        if (r.type == static_cast<uint8_t>(AutoModRuleType::Keyword)) c.terms = automod::keyword_terms(r.pattern);
        if (r.type == static_cast<uint8_t>(AutoModRuleType::LinkFilter)) c.allowed = automod::allowed_hosts(r.pattern);
        loaded.push_back(std::move(r));
        compiled.push_back(std::move(c));
    }
    // A step that ends in an error stops a read early; it must not pass for the end.
    if (!stmt.finished()) return false;
    // There is one slot per loaded rule, null for a disabled one, so the matcher's rule i stays
    // rules_[i]; enabled non-keyword rules point at empty term lists.
    std::vector<const std::vector<automod::KeywordTerm>*> keyword_rules(loaded.size(), nullptr);
    for (std::size_t i = 0; i < loaded.size(); ++i)
        if (loaded[i].enabled) keyword_rules[i] = &compiled[i].terms;
    automod::KeywordMatcher matcher(keyword_rules);
    // The three members change together and only here, after a full read, so any earlier return
    // leaves the old set in use.
    rules_ = std::move(loaded);
    compiled_ = std::move(compiled);
    matcher_ = std::move(matcher);
    return true;
}

AutoMod::Change AutoMod::upsert(AutoModRule& rule, uint32_t acting_user_id) {
    owner_.check();
    // The name is trimmed before the checks, so "  x  " counts as one byte, and the caller sees
    // the trimmed name.
    rule.name = admin::trim(rule.name);
    if (std::string why = refusal(rule); !why.empty()) return {false, std::move(why)};

    if (rule.id != 0) {
        auto stmt = db_.prepare(
            "UPDATE automod_rules SET name = ?, type = ?, pattern = ?, threshold = ?, enabled = ? WHERE id = ?");
        bind_fields(stmt, rule);
        stmt.bind_int64(6, rule.id);
        if (!stmt.execute()) return {false, DB_ERROR};
    } else {
        // The cap is checked only on creation, against the list in memory, with disabled rules
        // included.
        if (rules_.size() >= MAX_RULES) return {false, "Too many rules"};
        auto stmt = db_.prepare(
            "INSERT INTO automod_rules (name, type, pattern, threshold, enabled, created_by, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)");
        bind_fields(stmt, rule);
        stmt.bind_int64(6, acting_user_id);
        stmt.bind_int64(7, now_ms());
        if (!stmt.execute()) return {false, DB_ERROR};
        rule.id = static_cast<uint32_t>(stmt.last_insert_id());
    }
    // The row is written but the reload failed: stored stays true and the old list stays in
    // memory.
    if (!load()) return {true, DB_ERROR};
    return {true, ""};
}

AutoMod::Change AutoMod::remove(uint32_t rule_id) {
    owner_.check();
    auto stmt = db_.prepare("DELETE FROM automod_rules WHERE id = ?");
    stmt.bind_int64(1, rule_id);
    if (!stmt.execute()) return {false, DB_ERROR};
    if (!load()) return {true, DB_ERROR};
    return {true, ""};
}

std::vector<AutoModRule> AutoMod::rules() {
    owner_.check();
    // Returns a copy of the list.
    return rules_;
}

std::vector<AutoMod::Hit> AutoMod::check(std::string_view text) {
    owner_.check();
    std::vector<Hit> hits;
    if (text.empty()) return hits;
    // The text's forms are made once, the first time a rule needs them.
    std::optional<std::vector<uint32_t>> first_terms;
    std::optional<uint32_t> mentions;
    std::optional<std::vector<std::string>> hosts;
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const AutoModRule& rule = rules_[i];
        if (!rule.enabled || !known_type(rule.type)) continue;
        switch (static_cast<AutoModRuleType>(rule.type)) {
            case AutoModRuleType::Keyword: {
                // first_terms gives one entry per matcher rule, indexed like rules_: either NONE
                // or the index of the matching term within that rule's terms.
                if (!first_terms) first_terms = matcher_.first_terms(text);
                if (const uint32_t t = (*first_terms)[i]; t != automod::KeywordMatcher::NONE)
                    hits.push_back({rule.id, rule.name, compiled_[i].terms[t].spelled});
                break;
            }
            case AutoModRuleType::MentionLimit:
                if (!mentions) mentions = count_mentions(text);
                // The count must exceed the threshold: with a threshold of 3, three mentions pass
                // and four give the hit "4 mentions".
                if (rule.threshold != 0 && *mentions > rule.threshold)
                    hits.push_back({rule.id, rule.name, std::to_string(*mentions) + " mentions"});
                break;
            case AutoModRuleType::LinkFilter:
                if (!hosts) hosts = link_hosts(text);
                // The first host not on the allow list makes this rule's one hit and ends the scan
                // for this rule.
                for (const std::string& host : *hosts) {
                    if (automod::host_allowed(host, compiled_[i].allowed)) continue;
                    hits.push_back({rule.id, rule.name, host});
                    break;
                }
                break;
        }
    }
    return hits;
}

}  // namespace orvane::server
