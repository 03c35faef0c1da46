#include "server/channels/channel_request_store.h"

#include "server/auth/account_store.h"
#include "server/db/database.h"

namespace orvane::server::channels {

bool set_entry_sound_id(Database& db, uint32_t channel_id, int32_t sound_id) {
    auto stmt = db.prepare("UPDATE channels SET entry_sound_id = ? WHERE id = ?");
    stmt.bind_int64(1, sound_id);
    stmt.bind_int64(2, channel_id);
    return stmt.execute();
}

std::string stored_username(Database& db, uint32_t user_id) {
    return accounts::username_of(db, user_id);
}

}  // namespace orvane::server::channels
