#include "server/media/server_blob_store.h"

#include "server/db/database.h"

namespace orvane::server::media {

std::vector<uint8_t> server_blob(Database& db, std::string_view key) {
    auto stmt = db.prepare("SELECT data FROM server_blobs WHERE key = ?");
    if (!stmt.valid()) return {};
    stmt.bind_text(1, key);
    return stmt.step() ? stmt.col_blob(0) : std::vector<uint8_t>{};
}

}  // namespace orvane::server::media
