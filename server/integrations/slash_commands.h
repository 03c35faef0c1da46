// Slash commands of bot sessions: the rule a registered name follows and the
// private answer a command gives. The registry itself is slash_registry.h,
// held by the server and kept on the main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/core/server_fwd.h"

namespace orvane::server::integrations {

inline constexpr std::size_t COMMAND_NAME_MAX = 32;
inline constexpr std::size_t COMMANDS_PER_SESSION = 50;
inline constexpr std::size_t COMMAND_TEXT_MAX = 100;  // description and usage, shown
inline constexpr std::size_t COMMAND_ARGS_MAX = 2000;
inline constexpr std::size_t COMMAND_REPLY_MAX = 4000;
inline constexpr int64_t INVOCATION_TTL_MS = 900000;
inline constexpr std::size_t PENDING_INVOCATIONS_MAX = 1000;

// The sender of the server's own ephemeral answers.
inline constexpr const char* SERVER_SENDER = "Mivra";

// The name as registered: one leading "/" dropped.
std::string_view command_name(std::string_view sent);
// 1 to 32 bytes of a-z, 0-9, "-" and "_", and none of the names the client
// keeps for itself (its built-in effects and reserved words).
bool command_name_allowed(std::string_view name);

// One EphemeralMessage to this session alone, stamped now.
void send_ephemeral(OrvaneServer& server, ClientSession& session, uint32_t channel_id, const std::string& sender,
                    const std::string& text);

}  // namespace orvane::server::integrations
