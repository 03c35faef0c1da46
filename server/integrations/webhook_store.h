// The webhook store: the one owner of the `webhooks` table. Main thread only;
// holds nothing but the database it is given. Incoming webhooks keep only the
// SHA-256 hex of their token; their `url` is empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/protocol/webhook_records.h"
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

// A new webhook's row. Incoming: `token_hash` set, `url` and `secret` empty;
// outgoing: `token_hash` empty, `url` and `secret` (the signing token) set.
struct NewWebhook {
    uint32_t channel_id = 0;
    std::string name;
    std::string token_hash;
    uint32_t created_by = 0;
    int64_t created_at = 0;
    std::string url;
    std::string secret;
};
// The new row's id; 0 when the statement could not be prepared or run.
uint32_t insert_webhook(Database& db, const NewWebhook& row);

// Every webhook by id, with its creator's name (empty when the account is
// gone). Never the token hash or the secret. Empty when the read fails.
std::vector<WebhookInfo> list_webhooks(Database& db);

// Whether a row existed is not asked; true when the statement ran.
bool delete_webhook(Database& db, uint32_t webhook_id);

// An outgoing webhook to post a channel's message to.
struct OutgoingTarget {
    uint32_t id = 0;
    std::string url;
    std::string secret;
    std::string channel_name;  // empty when the channel row is gone
};
// The channel's outgoing webhooks that have failed fewer than `max_failures`
// times, in the database's order. Empty when the read fails.
std::vector<OutgoingTarget> outgoing_targets(Database& db, uint32_t channel_id, int max_failures);

// One delivery's result: a success resets `failures`, anything else adds one.
// True when the statement ran.
bool record_delivery(Database& db, uint32_t webhook_id, int status, bool success, int64_t now_ms);

}  // namespace orvane::server::integrations
