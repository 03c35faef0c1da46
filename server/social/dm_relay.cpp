#include "server/social/dm_relay.h"

#include "server/core/database.h"

namespace orvane::server {

std::vector<uint32_t> DmRelay::get_participants(uint64_t conversation_id) {
    std::vector<uint32_t> out;
    auto stmt = db_.prepare("SELECT user_id FROM dm_participants WHERE conversation_id = ?");
    if (!stmt.valid()) return out;
    stmt.bind_int64(1, static_cast<int64_t>(conversation_id));
    while (stmt.step()) out.push_back(static_cast<uint32_t>(stmt.col_int64(0)));
    return out;
}

}  // namespace orvane::server
