// One-way blocks between members: the rows of `user_blocks`. Writers report
// nothing (a repeated block keeps its first row; an unknown id stores nothing,
// found before the write); readers treat a failed statement as no rows.
#pragma once

#include <cstdint>
#include <vector>

#include "server/core/server_fwd.h"

namespace orvane::server::social {

void add_block(Database& db, uint32_t blocker_id, uint32_t blocked_id, int64_t now_ms);
void remove_block(Database& db, uint32_t blocker_id, uint32_t blocked_id);
bool blocks(Database& db, uint32_t blocker_id, uint32_t blocked_id);
// In the order the database returns them.
std::vector<uint32_t> blocked_by(Database& db, uint32_t blocker_id);

}  // namespace orvane::server::social
