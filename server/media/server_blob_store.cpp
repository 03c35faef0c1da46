/*
 * Reads and writes the server_blobs table, one row per key. Writing an empty vector deletes the
 * key's row.
 */
#include "server/media/server_blob_store.h"

#include "server/db/database.h"

namespace orvane::server::media {

std::vector<uint8_t> server_blob(Database& db, std::string_view key) {
    auto stmt = db.prepare("SELECT data FROM server_blobs WHERE key = ?");
    if (!stmt.valid()) return {};
    stmt.bind_text(1, key);
    // A missing row and a failed statement both give an empty vector.
    return stmt.step() ? stmt.col_blob(0) : std::vector<uint8_t>{};
}

bool set_server_blob(Database& db, std::string_view key, const std::vector<uint8_t>& data) {
    if (data.empty()) {
        auto stmt = db.prepare("DELETE FROM server_blobs WHERE key = ?");
        if (!stmt.valid()) return false;
        stmt.bind_text(1, key);
        return stmt.execute();
    }
    // INSERT OR REPLACE overwrites any row the key already has.
    auto stmt = db.prepare("INSERT OR REPLACE INTO server_blobs (key, data) VALUES (?, ?)");
    if (!stmt.valid()) return false;
    stmt.bind_text(1, key);
    stmt.bind_blob(2, data);
    return stmt.execute();
}

}  // namespace orvane::server::media
