// The refusal texts of running bans, shared by login and registration.
#pragma once

#include <string>

#include "server/admin/ban_store.h"

namespace orvane::server {

inline std::string ban_reason_text(const std::string& reason) { return reason.empty() ? "No reason given" : reason; }

inline std::string ip_ban_refusal(const admin::Ban& ban) {
    return "Your IP has been banned: " + ban_reason_text(ban.reason);
}

inline std::string user_ban_refusal(const admin::Ban& ban) {
    return "You are banned: " + ban_reason_text(ban.reason) + (ban.expires_at > 0 ? " (expires)" : "");
}

}  // namespace orvane::server
