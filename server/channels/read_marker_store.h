// The stored read markers: per member and channel, the id of the last message
// read (0 = nothing; a missing row reads as 0). Written by marking read and by
// posting. Main thread only.
//
// A post moves its author's marker. Inside a pass those moves are kept in an
// AuthorReadMarkers and written once per author and channel as a deferred
// write (database.h) before the pass's COMMIT: only the newest survives, so
// each commit stores what a write per post would have. Every statement here
// runs the deferred writes first, so a mark-read or a read meets the rows a
// write per post would have left; a lost batch drops the moves it held.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "server/db/database.h"

namespace orvane::server::channels {

// The stored marker; 0 without a row or when the read fails.
uint64_t read_marker(Database& db, uint32_t user_id, uint32_t channel_id);

// Inserts or moves the marker; true when the statement ran.
bool store_read_marker(Database& db, uint32_t user_id, uint32_t channel_id, uint64_t message_id, int64_t now_ms);

// The authors' marker moves of the open batch. Owned by the message store.
class AuthorReadMarkers {
public:
    explicit AuthorReadMarkers(Database& db);
    ~AuthorReadMarkers();
    AuthorReadMarkers(const AuthorReadMarkers&) = delete;
    AuthorReadMarkers& operator=(const AuthorReadMarkers&) = delete;

    // The author posted `message_id` (the channel's newest) at `now_ms`.
    // Outside a pass's open batch the marker is written at once.
    void posted(uint32_t user_id, uint32_t channel_id, uint64_t message_id, int64_t now_ms);
    // Writes the moves held; a row that fails is left as a failed write per
    // post would have left it (the statement alone is undone).
    Database::Deferred write();

private:
    struct Move {
        uint64_t message_id = 0;
        int64_t at_ms = 0;
    };
    Database& db_;
    std::map<std::pair<uint32_t, uint32_t>, Move> held_;  // (user, channel), in key order
    int deferred_id_ = 0;
};

}  // namespace orvane::server::channels
