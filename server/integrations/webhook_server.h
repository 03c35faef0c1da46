// The main thread's side of incoming webhooks: one delivery checked, stored
// and broadcast, and the disabled system account that authors every post.
// Main thread only.
#pragma once

#include <cstdint>

#include "server/core/server_fwd.h"
#include "server/integrations/webhook_listener.h"

namespace orvane::server::integrations {

// The account every incoming post is stored under ("[webhooks]", disabled,
// with a password nobody knows), made on first need. 0 when it can be
// neither found nor made; the next call tries again.
uint32_t ensure_webhook_user(OrvaneServer& server);

// Checks one delivery in a fixed order (webhook, token, rate, content,
// channel, account), stores and broadcasts it; the HTTP status and error text
// of the outcome, 204 with no text when the post was stored. The broadcast
// is held by the pass like any other frame; a webhook post fires no outgoing
// webhooks, pushes, automatic moderation or activity count.
WebhookListener::Result handle_webhook_delivery(OrvaneServer& server, const WebhookListener::Delivery& delivery);

// handle_webhook_delivery, with the answer held until the pass's writes are
// durable: a stored post is answered 204 only after its commit, and 500
// "could not store message" when that commit is lost. Refusals wrote nothing
// and are answered at once.
void answer_webhook_delivery(OrvaneServer& server, const WebhookListener::Delivery& delivery,
                             WebhookListener::Answer answer);

}  // namespace orvane::server::integrations
