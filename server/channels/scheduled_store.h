// The rows of `scheduled_messages`: members' posts waiting for their time, and
// server broadcasts (a NULL channel, read back as BROADCAST_CHANNEL). Main
// thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/protocol/schedule_poll_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server::channels {

inline constexpr uint32_t BROADCAST_CHANNEL = 0xFFFFFFFF;
inline constexpr int64_t MAX_SCHEDULED_PER_USER = 25;
inline constexpr int64_t MAX_SCHEDULE_AHEAD_MS = 604800000;  // 7 days

struct ScheduledRow {
    uint64_t id = 0;
    uint32_t channel_id = 0;  // BROADCAST_CHANNEL for a server broadcast
    uint32_t user_id = 0;
    std::string content;
    std::vector<uint8_t> encrypted_content;  // empty when none
};

// The user's rows, broadcasts included; nullopt when they cannot be counted.
std::optional<int64_t> count_scheduled(Database& db, uint32_t user_id);

// A member's row (empty ciphertext stored as NULL). nullopt when the insert
// cannot be prepared, 0 when it did not run, else the new id.
std::optional<uint64_t> insert_scheduled(Database& db, const ScheduledMessageCreate& m, uint32_t user_id,
                                         int64_t now);
// A server broadcast row of the administrator; same results as insert_scheduled.
std::optional<uint64_t> insert_scheduled_broadcast(Database& db, uint32_t admin_id, const std::string& text,
                                                   int64_t send_at, int64_t now);

// The user's rows with their channels' names, earliest send_at first;
// nullopt when the statement cannot be prepared.
std::optional<std::vector<ScheduledMessageDescriptor>> list_scheduled(Database& db, uint32_t user_id);

// Deletes the row when it is the user's; false only when it cannot be prepared.
bool delete_own_scheduled(Database& db, uint64_t id, uint32_t user_id);

// Every row with send_at <= now, read whole; nullopt when it cannot be prepared.
std::optional<std::vector<ScheduledRow>> due_scheduled(Database& db, int64_t now);
void delete_scheduled(Database& db, uint64_t id);
void reschedule(Database& db, uint64_t id, int64_t send_at);

// What the sweep checks of an author at firing time.
struct ScheduledAuthor {
    std::string name;  // empty when the user is gone
    bool banned = false;
    bool disabled = false;
};
ScheduledAuthor read_scheduled_author(Database& db, uint32_t user_id, int64_t now);

}  // namespace orvane::server::channels
