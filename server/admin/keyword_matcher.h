// Every keyword rule's terms compiled once into one Aho-Corasick automaton, so
// that a message costs one pass over its text plus one visit per term found,
// whatever the number and shape of the terms.
//
// The word boundaries are part of the automaton's input: the text is read
// with a mark symbol before every place a word may start (the text's start and
// after each byte that is no word byte), and a term is spelled with the same
// marks its own bytes imply, led by one mark when it needs a boundary before
// it. An occurrence found is then accepted for its start; its end is judged by
// the byte after it, the same for every term ending there, so terms needing a
// boundary after them are looked at only where a word ends. Every occurrence
// visited is accepted, and each term is visited once per message.
//
// Immutable once built; `first_terms` may run on any thread. Any bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "server/admin/auto_mod_terms.h"

namespace orvane::server::automod {

class KeywordMatcher {
public:
    static constexpr uint32_t NONE = UINT32_MAX;

    KeywordMatcher();
    // `rules[r]`: rule r's terms in pattern order; null or empty for a rule
    // that is not matched (disabled, or of another type).
    explicit KeywordMatcher(const std::vector<const std::vector<KeywordTerm>*>& rules);

    // Per rule, the index of its first term in pattern order with an accepted
    // occurrence in `text`; NONE when none has one.
    std::vector<uint32_t> first_terms(std::string_view text) const;
    std::size_t states() const { return nodes_.size(); }

private:
    // Bytes are symbols 0..255; the mark is one more.
    static constexpr uint32_t MARK = 256;
    static constexpr uint32_t SYMBOLS = 257;
    static constexpr uint32_t NIL = UINT32_MAX;
    // Outputs come in two kinds: terms with no boundary after them (visited at
    // every byte) and terms needing one (visited only at word ends).
    static constexpr int FREE_END = 0;
    static constexpr int WORD_END = 1;

    struct Node {
        uint32_t fail = 0;
        uint32_t child_begin = 0;  // into children_, sorted by symbol
        uint32_t child_count = 0;
        // The nearest state down the failure chain, this one included, that
        // ends a term of the kind; NIL when none does.
        std::array<uint32_t, 2> output{NIL, NIL};
        std::array<uint32_t, 2> user_begin{0, 0};  // into users_
        std::array<uint32_t, 2> user_count{0, 0};
    };
    struct Child {
        uint32_t symbol;
        uint32_t node;
    };
    struct User {
        uint32_t rule;
        uint32_t term;
    };

    uint32_t child(uint32_t node, uint32_t symbol) const;
    uint32_t step(uint32_t node, uint32_t symbol) const;

    std::size_t rules_ = 0;
    std::vector<Node> nodes_;  // [0] is the root
    std::vector<Child> children_;
    std::array<uint32_t, SYMBOLS> root_next_{};  // the root's moves, every symbol
    std::vector<User> users_;
};

}  // namespace orvane::server::automod
