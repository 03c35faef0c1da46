// The push device tokens members register for their phones: the one owner of
// `push_device_tokens`. The handlers write and delete rows; the relay
// provider reads a recipient's devices on the main thread when a
// notification is handed over. Times are ms since the epoch. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/core/server_fwd.h"

namespace orvane::server::push {

struct PushDevice {
    std::string token;
    std::string platform;
    std::string env;
};

enum class UpsertResult { Stored, PrepareFailed, UpsertFailed };

// Adds the device, or refreshes its platform, env, bundle id and last use
// while keeping when it was first registered.
UpsertResult upsert_device(Database& db, uint32_t user_id, const std::string& token, const std::string& platform,
                           const std::string& env, const std::string& bundle_id, int64_t now);

// Deletes the user's own row for the token; nothing when there is none.
void remove_device(Database& db, uint32_t user_id, const std::string& token);

// The user's devices registered under `bundle_id`, oldest first; empty when
// there are none or they cannot be read (logged by the database).
std::vector<PushDevice> devices_of(Database& db, uint32_t user_id, const std::string& bundle_id);

}  // namespace orvane::server::push
