// The slash commands bot sessions registered and the invocations waiting for
// a bot's answer: the one owner of both. Main thread only; checked in
// checking builds.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/owner_thread.h"
#include "common/protocol/webhook_records.h"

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

class SlashRegistry {
public:
    // Replaces the session's whole set with `defs`, judged in order: a name
    // that breaks the naming rule, is past the session's cap or is another
    // session's is rejected. Returns the rejected names as sent.
    std::vector<std::string> replace_commands(uint32_t session_id, uint32_t user_id, const std::string& username,
                                              const std::vector<SlashCommandDef>& defs);
    // The command by its registered name, or null; valid until the next change.
    const RegisteredCommand* find_command(const std::string& name) const;
    // Drops the session's commands and every invocation it made or was sent;
    // true when a command went (the list then changed).
    bool drop_session(uint32_t session_id);
    // Every command by name, bots' identities filled in.
    SlashCommandList listing() const;

    // Opens an invocation stamped `now_ms` under a fresh id, first dropping
    // the expired ones and, at the cap, the oldest.
    uint64_t open_invocation(uint32_t invoker_session_id, uint32_t bot_session_id, uint32_t channel_id, int64_t now_ms);
    // The pending invocation if `bot_session_id` is the bot it went to. It
    // stays pending: a bot may answer the same invocation again.
    std::optional<PendingInvocation> invocation_for_bot(uint64_t id, uint32_t bot_session_id) const;

    // Read-only views for tests and benchmarks.
    const std::map<std::string, RegisteredCommand>& commands() const { return commands_; }
    const std::map<uint64_t, PendingInvocation>& pending() const { return pending_; }

private:
    OwnerThread owner_{"slash commands"};
    std::map<std::string, RegisteredCommand> commands_;  // by name
    std::map<uint64_t, PendingInvocation> pending_;      // by invocation id
    uint64_t next_invocation_id_ = 1;
};

}  // namespace orvane::server::integrations
