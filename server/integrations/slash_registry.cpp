/*
 * Holds the commands of bot sessions, keyed by name, and the invocations awaiting a bot's answer,
 * keyed by an increasing id. Each method begins with owner_.check(). Commands leave by session,
 * through a new registration or drop_session, and invocations pair each call with the one bot
 * session allowed to answer it.
 */
#include "server/integrations/slash_registry.h"

#include "common/utf8_cut.h"
#include "server/integrations/slash_commands.h"

namespace orvane::server::integrations {

std::vector<std::string> SlashRegistry::replace_commands(uint32_t session_id, uint32_t user_id,
                                                         const std::string& username,
                                                         const std::vector<SlashCommandDef>& defs) {
    owner_.check();
    // The session's old set is erased first, so a registration replaces it rather than adding to
    // it.
    std::erase_if(commands_, [&](const auto& e) { return e.second.session_id == session_id; });
    std::vector<std::string> rejected;
    std::size_t accepted = 0;
    for (const SlashCommandDef& def : defs) {
        const std::string name(command_name(def.name));
        // A definition is refused for a bad name, once 50 have been accepted, or for a name
        // already taken, even one taken earlier in this same list. The rejected entry keeps the
        // name as it was sent.
        if (!command_name_allowed(name) || accepted >= COMMANDS_PER_SESSION || commands_.contains(name)) {
            rejected.push_back(def.name);
            continue;
        }
        commands_.emplace(name, RegisteredCommand{name, excerpt(def.description, COMMAND_TEXT_MAX),
                                                  excerpt(def.usage, COMMAND_TEXT_MAX), user_id, username,
                                                  session_id});
        ++accepted;
    }
    return rejected;
}

const RegisteredCommand* SlashRegistry::find_command(const std::string& name) const {
    owner_.check();
    const auto found = commands_.find(name);
    return found == commands_.end() ? nullptr : &found->second;
}

bool SlashRegistry::drop_session(uint32_t session_id) {
    owner_.check();
    // Returns true only when a command was removed. Invocations in which the session was the
    // invoker or the bot are dropped regardless.
    const bool removed = std::erase_if(commands_, [&](const auto& e) { return e.second.session_id == session_id; }) > 0;
    std::erase_if(pending_, [&](const auto& e) {
        return e.second.invoker_session_id == session_id || e.second.bot_session_id == session_id;
    });
    return removed;
}

SlashCommandList SlashRegistry::listing() const {
    owner_.check();
    SlashCommandList list;
    for (const auto& [name, c] : commands_)
        list.commands.push_back(SlashCommandDef{c.name, c.description, c.usage, c.user_id, c.username});
    return list;
}

uint64_t SlashRegistry::open_invocation(uint32_t invoker_session_id, uint32_t bot_session_id, uint32_t channel_id,
                                        int64_t now_ms) {
    owner_.check();
    // Bounded by the expiry and the cap, and run only when one is delivered.
    std::erase_if(pending_, [now_ms](const auto& e) { return now_ms - e.second.created_ms > INVOCATION_TTL_MS; });
    if (pending_.size() > PENDING_INVOCATIONS_MAX) pending_.erase(pending_.begin());
    const uint64_t id = next_invocation_id_++;
    pending_.emplace(id, PendingInvocation{invoker_session_id, bot_session_id, channel_id, now_ms});
    return id;
}

std::optional<PendingInvocation> SlashRegistry::invocation_for_bot(uint64_t id, uint32_t bot_session_id) const {
    owner_.check();
    const auto found = pending_.find(id);
    // A known id sent from another session is treated as unknown. The invocation stays open after
    // a match, so the same bot can answer it again until it expires.
    if (found == pending_.end() || found->second.bot_session_id != bot_session_id) return std::nullopt;
    return found->second;
}

}  // namespace orvane::server::integrations
