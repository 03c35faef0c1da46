// The slash commands bot sessions registered and the invocations waiting for
// a bot's answer: the one owner of both. Main thread only, no lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace orvane::server::integrations {

struct RegisteredCommand {
    std::string name;
    std::string description;
    std::string usage;
    uint32_t user_id = 0;
    std::string username;
    uint32_t session_id = 0;
};

struct PendingInvocation {
    uint32_t invoker_session_id = 0;
    uint32_t bot_session_id = 0;
    uint32_t channel_id = 0;
    int64_t created_ms = 0;
};

struct SlashRegistry {
    std::map<std::string, RegisteredCommand> commands;  // by name
    std::map<uint64_t, PendingInvocation> pending;      // by invocation id
    uint64_t next_invocation_id = 1;
};

}  // namespace orvane::server::integrations
