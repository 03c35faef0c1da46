/*
 * Reads and writes `link_previews` rows keyed by the URL text exactly as given. `find_cached`
 * fills only the four text fields of the caller's data and leaves its `url` alone; `store_preview`
 * writes all fields plus the fetch time, replacing any row of the same URL.
 */
#include "server/media/link_preview_store.h"

#include "server/db/database.h"

namespace orvane::server::link_preview {

CacheLookup find_cached(Database& db, const std::string& url, LinkPreviewData& data) {
    auto stmt = db.prepare("SELECT title, description, image_url, site_name FROM link_previews WHERE url = ?");
    // Only a statement that fails to prepare is Unreadable; the caller then drops the request
    // silently.
    if (!stmt.valid()) return CacheLookup::Unreadable;
    stmt.bind_text(1, url);
    // A step that yields no row counts as a Miss, and `data` is left untouched.
    if (!stmt.step()) return CacheLookup::Miss;
    data.title = stmt.col_text(0);
    data.description = stmt.col_text(1);
    data.image_url = stmt.col_text(2);
    data.site_name = stmt.col_text(3);
    return CacheLookup::Hit;
}

void store_preview(Database& db, const LinkPreviewData& data, int64_t now_ms) {
    auto stmt = db.prepare(
        "INSERT OR REPLACE INTO link_previews (url, title, description, image_url, site_name, fetched_at) "
        "VALUES (?, ?, ?, ?, ?, ?)");
    if (!stmt.valid()) return;
    stmt.bind_text(1, data.url);
    stmt.bind_text(2, data.title);
    stmt.bind_text(3, data.description);
    stmt.bind_text(4, data.image_url);
    stmt.bind_text(5, data.site_name);
    stmt.bind_int64(6, now_ms);
    (void)stmt.execute();  // logged by the database
}

}  // namespace orvane::server::link_preview
