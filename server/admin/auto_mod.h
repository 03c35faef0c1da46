// Automatic moderation rules. The rule table is created here, not by the
// schema: a failed CREATE is printed by the database and the start goes on.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "server/core/server_fwd.h"

namespace orvane::server {

class AutoMod {
public:
    struct Rule {
        uint32_t id = 0;
        std::string name;
        int32_t type = 0;
        std::string pattern;
        int32_t threshold = 0;
        bool enabled = true;
        uint32_t created_by = 0;
        int64_t created_at = 0;  // ms
    };

    explicit AutoMod(Database& db);
    AutoMod(const AutoMod&) = delete;
    AutoMod& operator=(const AutoMod&) = delete;

    // Reloads the rule list from the database.
    void load();
    std::vector<Rule> rules();

private:
    Database& db_;
    std::mutex mutex_;
    std::vector<Rule> rules_;
};

}  // namespace orvane::server
