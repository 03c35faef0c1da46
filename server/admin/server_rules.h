// The server's rules text and its version, as loaded from the settings and
// changed by the rules handlers: the one owner of both in memory. Main
// thread only.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace orvane::server::admin {

struct ServerRules {
    std::string text;  // empty: no rules
    uint32_t version = 0;

    // New text; the version goes up for text that members must accept again
    // (asked for, or the first rules ever). A wrapped version would drop to 0
    // and free everyone from the rules, so the counter stops at its top.
    void replace(std::string new_text, bool require_reaccept) {
        const bool raise = !new_text.empty() && (require_reaccept || version == 0);
        if (raise && version < std::numeric_limits<uint32_t>::max()) ++version;
        text = std::move(new_text);
    }
};

}  // namespace orvane::server::admin
