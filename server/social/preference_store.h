// A member's per-channel notification modes (`user_channel_mutes`). The
// member's other preferences, the `user_settings` rows, belong to AuthManager.
//
// Writers report nothing: a mode for a channel that does not exist is refused
// by the foreign key and the database layer logs it. Readers treat a failed
// statement as no rows. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/auth_records.h"
#include "common/protocol/profile_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server::social {

// "none" deletes the member's row for the channel; any other mode is stored,
// replacing an earlier one, with `now_ms` as its time. The caller checks the mode.
void set_channel_mode(Database& db, uint32_t user_id, uint32_t channel_id, const std::string& mode, int64_t now_ms);
// The member's rows, in the order the database returns them.
std::vector<UserChannelMute> channel_modes(Database& db, uint32_t user_id);
// The member's mode for the channel; "none" without a row.
std::string channel_mode(Database& db, uint32_t user_id, uint32_t channel_id);

}  // namespace orvane::server::social
