// The shared 1,000,000-message database of the message benchmarks (history,
// search, start-up), built through the server's real schema and triggers.
//
// Contents: 50 members; 10 text channels (1 and 3..11), message i (from 0) in
// fixture_channel(i % 10) at BASE_MS + i ms, with id i + 1. A per-message hash
// spreads the extras evenly over the channels: about 5% replies (to the
// message 10 earlier, same channel), 10% with one to three reactions (some
// removed), 2% with an attachment, 1% signed, 3% with a >>id reference, 0.5%
// webhook posts, 2% edited, 0.5% soft-deleted, and a poll every 1,000
// messages.
//
// The file is built once and kept under the build folder (a few tens of
// seconds); a clean tree builds it on first use. Bump FIXTURE_VERSION when
// the contents change. Benchmarks read it in place: one that writes copies it
// first.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "server/db/database.h"

#ifndef ORVANE_BENCH_CACHE_DIR
#error "bench/CMakeLists.txt defines ORVANE_BENCH_CACHE_DIR"
#endif

namespace orvane::bench {

inline constexpr int FIXTURE_VERSION = 1;
inline constexpr int64_t FIXTURE_MESSAGES = 1000000;
inline constexpr int FIXTURE_CHANNELS = 10;
inline constexpr int FIXTURE_USERS = 50;
inline constexpr int64_t FIXTURE_BASE_MS = 1700000000000;

// Channel 2 is the voice channel every server starts with; it holds none.
inline uint32_t fixture_channel(int64_t index) {
    const auto k = static_cast<uint32_t>(index % FIXTURE_CHANNELS);
    return k == 0 ? 1 : k + 2;
}

namespace fixture_detail {

// Each statement runs over every message once; `h` is the message's hash in
// 0..999, so a range of 10 values picks 1% spread over all channels.
#define ORVANE_FIXTURE_HASH "((m.id * 2654435761) % 1000)"
#define ORVANE_FIXTURE_COUNT "1000000"  // FIXTURE_MESSAGES

inline const char* const BUILD_STEPS[] = {
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
    "INSERT INTO users (id, username, password_hash, created_at) SELECT i, 'member' || i, 'h', 0 FROM n",
    "WITH RECURSIVE n(i) AS (SELECT 3 UNION ALL SELECT i + 1 FROM n WHERE i < 11) "
    "INSERT INTO channels (id, name, created_at) SELECT i, 'channel' || i, 0 FROM n",
    // Messages, then indexed in one statement as their store does; replies
    // and references point 10 and 100 messages back, so into the same channel.
    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " ORVANE_FIXTURE_COUNT "), "
    "h(i, r) AS (SELECT i, ((i + 1) * 2654435761) % 1000 FROM n) "
    "INSERT INTO messages (id, channel_id, user_id, content, timestamp, reply_to_id, webhook_name) "
    "SELECT i + 1, CASE WHEN i % 10 = 0 THEN 1 ELSE i % 10 + 2 END, i % 50 + 1, "
    "'message number ' || i || ' about topic' || (i % 997) || ' with a few ordinary words' || "
    "CASE WHEN r BETWEEN 400 AND 429 AND i >= 100 THEN ' see >>' || (i - 99) ELSE '' END, "
    "1700000000000 + i, CASE WHEN r < 50 AND i >= 10 THEN i - 9 END, "
    "CASE WHEN r BETWEEN 500 AND 504 THEN 'Build Bot' END FROM h",
    "INSERT INTO messages_fts(rowid, content) SELECT id, content FROM messages",
    "UPDATE messages AS m SET edited_at = timestamp + 5000 WHERE " ORVANE_FIXTURE_HASH " BETWEEN 600 AND 619",
    "UPDATE messages AS m SET deleted_at = timestamp + 9000 WHERE " ORVANE_FIXTURE_HASH " BETWEEN 700 AND 704",
    // Reactions: one to three per message, from different members.
    "WITH k(n, emoji) AS (VALUES (0, 'thumbs_up'), (1, 'heart'), (2, 'fire')) "
    "INSERT INTO message_reactions (message_id, user_id, emoji_id, created_at, removed_at) "
    "SELECT m.id, (m.id + k.n * 7) % 50 + 1, k.emoji, m.timestamp + 1000 + k.n, "
    "CASE WHEN k.n = 2 AND m.id % 3 = 0 THEN m.timestamp + 2000 END "
    "FROM messages m JOIN k ON k.n <= " ORVANE_FIXTURE_HASH " % 3 "
    "WHERE " ORVANE_FIXTURE_HASH " BETWEEN 100 AND 199",
    "INSERT INTO media (id, filename, stored_path, mime_type, size_bytes, uploader_id, channel_id, uploaded_at, "
    "thumbnail) SELECT m.id, 'file' || m.id || '.png', 'media/' || m.id, 'image/png', 1000, m.user_id, "
    "m.channel_id, m.timestamp, randomblob(600) FROM messages m WHERE " ORVANE_FIXTURE_HASH " BETWEEN 200 AND 219",
    "INSERT INTO message_attachments (message_id, media_id) SELECT id, id FROM media",
    "INSERT INTO message_signatures (message_id, public_key, signature, signed_at, attachment_sha256) "
    "SELECT m.id, randomblob(32), randomblob(64), m.timestamp, NULL FROM messages m "
    "WHERE " ORVANE_FIXTURE_HASH " BETWEEN 300 AND 309",
    "INSERT INTO polls (message_id, channel_id, creator_id, question, created_at) "
    "SELECT id, channel_id, user_id, 'Which one?', timestamp FROM messages WHERE id % 1000 = 0",
    "INSERT INTO poll_options (poll_id, idx, text) SELECT id, 0, 'this' FROM polls "
    "UNION ALL SELECT id, 1, 'that' FROM polls",
};

#undef ORVANE_FIXTURE_HASH
#undef ORVANE_FIXTURE_COUNT

inline bool build(const std::string& path) {
    auto db = std::make_unique<server::Database>();
    if (!db->open(path) || !db->init_schema()) return false;
    db->execute("PRAGMA cache_size=-262144");  // a large page cache keeps the build to seconds
    {
        server::Transaction tx(*db);
        for (const char* step : BUILD_STEPS) {
            if (!db->execute(step)) return false;
        }
        if (!tx.commit()) return false;
    }
    return db->execute("PRAGMA wal_checkpoint(TRUNCATE)") && db->execute("ANALYZE");
}

}  // namespace fixture_detail

// The fixture's file, built on first use; empty when building failed (the
// reason has been printed).
inline const std::string& message_fixture_path() {
    static const std::string path = [] {
        namespace fs = std::filesystem;
        const fs::path dir = ORVANE_BENCH_CACHE_DIR;
        const fs::path file = dir / ("messages_1m_v" + std::to_string(FIXTURE_VERSION) + ".db");
        std::error_code ec;
        if (fs::exists(file, ec)) return file.string();
        fs::create_directories(dir, ec);
        // Built aside and renamed, so an interrupted build leaves no half file.
        const fs::path part = dir / ("building_" + std::to_string(getpid()) + ".db");
        const auto start = std::chrono::steady_clock::now();
        const bool ok = fixture_detail::build(part.string());
        for (const char* suffix : {"-wal", "-shm"}) fs::remove(part.string() + suffix, ec);
        if (!ok || (fs::rename(part, file, ec), ec)) {
            fs::remove(part, ec);
            std::fprintf(stderr, "[bench] building the message fixture failed\n");
            return std::string();
        }
        std::fprintf(stderr, "[bench] built %lld messages in %.1f s: %s\n", static_cast<long long>(FIXTURE_MESSAGES),
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                     file.string().c_str());
        return file.string();
    }();
    return path;
}

// An open connection to the fixture, shared by a program's benchmarks.
inline server::Database* message_fixture() {
    static std::unique_ptr<server::Database> db = [] {
        const std::string& path = message_fixture_path();
        auto opened = std::make_unique<server::Database>();
        if (path.empty() || !opened->open(path) || !opened->init_schema()) opened.reset();
        return opened;
    }();
    return db.get();
}

}  // namespace orvane::bench
