// The server's rules text and its version, as loaded from the settings and
// changed by the rules handlers: the one owner of both in memory.
// Threads: main thread only; checked in checking builds.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "common/owner_thread.h"

namespace orvane::server::admin {

class ServerRules {
public:
    // Empty: no rules.
    const std::string& text() const {
        owner_.check();
        return text_;
    }
    uint32_t version() const {
        owner_.check();
        return version_;
    }

    // Both as stored, with no version rule applied (the settings at start).
    void load(std::string text, uint32_t version) {
        owner_.check();
        text_ = std::move(text);
        version_ = version;
    }

    // New text; the version goes up for text that members must accept again
    // (asked for, or the first rules ever). A wrapped version would drop to 0
    // and free everyone from the rules, so the counter stops at its top.
    void replace(std::string new_text, bool require_reaccept) {
        owner_.check();
        const bool raise = !new_text.empty() && (require_reaccept || version_ == 0);
        if (raise && version_ < std::numeric_limits<uint32_t>::max()) ++version_;
        text_ = std::move(new_text);
    }

private:
    OwnerThread owner_{"server rules"};
    std::string text_;
    uint32_t version_ = 0;
};

}  // namespace orvane::server::admin
