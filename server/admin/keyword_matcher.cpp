/*
 * Builds an Aho-Corasick automaton over every rule's keyword terms and reports, for each rule, the
 * lowest term index found in a text, or NONE. Terms are spelled as 16-bit symbols with MARK
 * standing for a word start. The constructor sorts them to build the trie into flat arrays:
 * nodes_, children_ (grouped by parent and sorted by symbol) and users_ (grouped by end node and
 * end kind). It then sets failure and output links breadth first. first_terms walks the text,
 * feeding MARK where a word may start, and visits FREE_END outputs at every byte and WORD_END
 * outputs only where a word ends.
 */
#include "server/admin/keyword_matcher.h"

#include <algorithm>
#include <numeric>
#include <tuple>

namespace orvane::server::automod {
namespace {

// Only ASCII A to Z fold, so other bytes, UTF-8 sequences included, match case-sensitively.
char lower_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The term as the automaton reads it (see the header).
std::vector<uint16_t> spelled_with_marks(const KeywordTerm& t, uint16_t mark) {
    std::vector<uint16_t> out;
    out.reserve(t.needle.size() * 2 + 1);
    if (t.boundary_before) out.push_back(mark);
    for (std::size_t k = 0; k < t.needle.size(); ++k) {
        // MARK goes before each needle byte that follows a byte word_byte rejects. This is the
        // same rule first_terms uses when it feeds MARK ahead of such text bytes.
        if (k > 0 && !word_byte(t.needle[k - 1])) out.push_back(mark);
        out.push_back(static_cast<unsigned char>(t.needle[k]));
    }
    return out;
}

}  // namespace

KeywordMatcher::KeywordMatcher() : nodes_(1) {}

KeywordMatcher::KeywordMatcher(const std::vector<const std::vector<KeywordTerm>*>& rules)
    : rules_(rules.size()), nodes_(1) {
    struct Entry {
        std::vector<uint16_t> symbols;
        int kind;
        uint32_t rule;
        uint32_t term;
    };
    std::vector<Entry> entries;
    for (uint32_t r = 0; r < rules.size(); ++r) {
        if (rules[r] == nullptr) continue;
        for (uint32_t t = 0; t < rules[r]->size(); ++t) {
            const KeywordTerm& term = (*rules[r])[t];
            // Empty needles get no entry, so they can never match.
            if (term.needle.empty()) continue;
            entries.push_back({spelled_with_marks(term, MARK), term.boundary_after ? WORD_END : FREE_END, r, t});
        }
    }
    // In sorted order the trie is built along one path, each node's children
    // made in symbol order: no lookups while building.
    std::vector<uint32_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0u);
    // In lexicographic order, each term's shared prefix with the one before it is its longest
    // shared prefix with any earlier term, so reusing that prefix of path builds a correct trie.
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return entries[a].symbols < entries[b].symbols; });

    struct Edge {
        uint32_t parent;
        uint32_t symbol;
    };
    std::vector<Edge> edge_into{{NIL, 0}};  // per node
    std::vector<uint32_t> path{0};          // nodes of the previous term, by depth
    std::vector<uint32_t> ends(entries.size());
    const std::vector<uint16_t>* previous = nullptr;
    for (uint32_t i : order) {
        const std::vector<uint16_t>& s = entries[i].symbols;
        std::size_t shared = 0;
        if (previous != nullptr)
            shared = static_cast<std::size_t>(std::mismatch(s.begin(), s.end(), previous->begin(), previous->end()).first -
                                              s.begin());
        // The path is cut back to the root and the shared prefix, and new nodes extend it. After
        // "ab", path {0,n1,n2}; "ac" shares 1 symbol, so it keeps {0,n1} and adds n3. A duplicate
        // term adds nothing and ends at the same node.
        path.resize(shared + 1);
        for (std::size_t d = shared; d < s.size(); ++d) {
            const auto node = static_cast<uint32_t>(edge_into.size());
            edge_into.push_back({path.back(), s[d]});
            path.push_back(node);
        }
        ends[i] = path.back();
        previous = &s;
    }

    // A counting sort lays the children out: count them per parent, then prefix sums give each
    // node's start in children_.
    const std::size_t count = edge_into.size();
    nodes_.resize(count);
    // Children grouped by parent; creation order keeps each group sorted.
    for (std::size_t n = 1; n < count; ++n) ++nodes_[edge_into[n].parent].child_count;
    uint32_t at = 0;
    for (Node& n : nodes_) {
        n.child_begin = at;
        at += n.child_count;
    }
    // The root has no incoming edge, hence count - 1.
    children_.resize(count - 1);
    std::vector<uint32_t> filled(count, 0);
    for (std::size_t n = 1; n < count; ++n) {
        const Edge& e = edge_into[n];
        children_[nodes_[e.parent].child_begin + filled[e.parent]++] = {e.symbol, static_cast<uint32_t>(n)};
    }

    // Re-sorted by end node, then kind, rule and term, so each node's users of one kind form one
    // contiguous run in users_.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const Entry& x = entries[a];
        const Entry& y = entries[b];
        return std::tie(ends[a], x.kind, x.rule, x.term) < std::tie(ends[b], y.kind, y.rule, y.term);
    });
    users_.reserve(order.size());
    for (uint32_t i : order) {
        Node& n = nodes_[ends[i]];
        const int kind = entries[i].kind;
        if (n.user_count[kind] == 0) n.user_begin[kind] = static_cast<uint32_t>(users_.size());
        ++n.user_count[kind];
        users_.push_back({entries[i].rule, entries[i].term});
    }

    // Every symbol gets a direct root transition (0 when the root has no such child), so step
    // never searches at the root.
    root_next_.fill(0);
    for (uint32_t c = 0; c < nodes_[0].child_count; ++c) {
        const Child& ch = children_[nodes_[0].child_begin + c];
        root_next_[ch.symbol] = ch.node;
    }
    // Breadth first: a node's failure state is shallower, so already known.
    std::vector<uint32_t> queue{0};
    queue.reserve(count);
    for (std::size_t q = 0; q < queue.size(); ++q) {
        const uint32_t u = queue[q];
        for (uint32_t c = 0; c < nodes_[u].child_count; ++c) {
            const Child ch = children_[nodes_[u].child_begin + c];
            Node& v = nodes_[ch.node];
            // Children of the root fail to the root; deeper nodes follow their parent's failure
            // link with the same symbol.
            v.fail = u == 0 ? 0 : step(nodes_[u].fail, ch.symbol);
            for (int kind : {FREE_END, WORD_END})
                v.output[kind] = v.user_count[kind] > 0 ? ch.node : nodes_[v.fail].output[kind];
            queue.push_back(ch.node);
        }
    }
}

uint32_t KeywordMatcher::child(uint32_t node, uint32_t symbol) const {
    const Node& n = nodes_[node];
    const Child* first = children_.data() + n.child_begin;
    const Child* last = first + n.child_count;
    const Child* it =
        std::lower_bound(first, last, symbol, [](const Child& c, uint32_t s) { return c.symbol < s; });
    // The binary search relies on each child group being sorted by symbol.
    return it != last && it->symbol == symbol ? it->node : NIL;
}

// Follows failure links until some node has the child, and falls back to the root table at the
// root.
uint32_t KeywordMatcher::step(uint32_t node, uint32_t symbol) const {
    while (node != 0) {
        if (const uint32_t next = child(node, symbol); next != NIL) return next;
        node = nodes_[node].fail;
    }
    return root_next_[symbol];
}

std::vector<uint32_t> KeywordMatcher::first_terms(std::string_view text) const {
    std::vector<uint32_t> first(rules_, NONE);
    // With no terms, every rule reads NONE.
    if (users_.empty()) return first;
    // A term visited once is done for this text, and so is every term down
    // its output chain (visited right after it): a walk stops at the first
    // done one, so each (state, kind) is visited at most once.
    std::vector<bool> done(nodes_.size() * 2, false);
    auto visit = [&](uint32_t state, int kind) {
        for (uint32_t x = nodes_[state].output[kind]; x != NIL; x = nodes_[nodes_[x].fail].output[kind]) {
            if (done[x * 2 + kind]) return;
            done[x * 2 + kind] = true;
            const Node& n = nodes_[x];
            // Keeps the smallest term index per rule.
            for (uint32_t u = n.user_begin[kind]; u < n.user_begin[kind] + n.user_count[kind]; ++u)
                first[users_[u].rule] = std::min(first[users_[u].rule], users_[u].term);
        }
    };
    uint32_t state = 0;
    bool word_may_start = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = lower_byte(text[i]);
        // MARK is fed at the text's start and after every non-word byte, so a term with
        // boundary_before matches only at a word start.
        if (word_may_start) state = step(state, MARK);
        state = step(state, static_cast<unsigned char>(c));
        word_may_start = !word_byte(c);
        visit(state, FREE_END);
        // WORD_END terms count only when the text ends here or the next byte is not a word byte.
        if (i + 1 == text.size() || !word_byte(text[i + 1])) visit(state, WORD_END);
    }
    return first;
}

}  // namespace orvane::server::automod
