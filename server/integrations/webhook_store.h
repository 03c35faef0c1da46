// The webhook store: the one owner of the `webhooks` table. Main thread only;
// holds nothing but the database it is given. Incoming webhooks keep only the
// SHA-256 hex of their token; their `url` is empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/core/server_fwd.h"

namespace orvane::server::integrations {

struct IncomingWebhook {
    uint32_t channel_id = 0;
    std::string name;
    std::string token_hash;  // lower-case hex SHA-256 of the token
};

// An incoming webhook by id. `failed` when the statement cannot be prepared;
// otherwise an empty `row` means there is no such incoming webhook (an
// outgoing one's id included).
struct IncomingLookup {
    bool failed = false;
    std::optional<IncomingWebhook> row;
};
IncomingLookup find_incoming_webhook(Database& db, uint32_t webhook_id);

// The time of the webhook's last stored post; true when the statement ran.
bool mark_webhook_used(Database& db, uint32_t webhook_id, int64_t now_ms);

}  // namespace orvane::server::integrations
