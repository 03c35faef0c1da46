/*
 * Binds the webhook and slash-command records to the shared codec, one field list per record.
 * Nested records such as WebhookInfo and SlashCommandDef are encoded inside the lists and
 * responses that hold them.
 */
#include "common/protocol/webhook_records.h"

namespace orvane {

// WebhookCreateResponse embeds this field list, and WebhookListResponse repeats it, so changing it
// changes both messages.
ORVANE_RECORD(WebhookInfo, f(&R::id), f(&R::channel_id), f(&R::name), f(&R::created_by), f(&R::created_by_name),
              f(&R::created_at), f(&R::last_used_at), f(&R::url), f(&R::last_status), f(&R::failures))

ORVANE_RECORD(WebhookCreateRequest, f(&R::channel_id), f(&R::name), f(&R::url))

ORVANE_RECORD(WebhookCreateResponse, f(&R::success), f(&R::message), f(&R::webhook), f(&R::token))

ORVANE_RECORD(WebhookListRequest)

ORVANE_RECORD(WebhookListResponse, f(&R::webhooks), f(&R::listener_running), f(&R::listener_port),
              f(&R::listener_tls))

ORVANE_RECORD(WebhookDeleteRequest, f(&R::id))

ORVANE_RECORD(SlashCommandDef, f(&R::name), f(&R::description), f(&R::usage), f(&R::bot_user_id), f(&R::bot_name))

bool deserialize_commands(BinaryReader& rd, std::vector<SlashCommandDef>& commands) {
    // Per the header, this reads a u16 count and then each definition, with the same list reading
    // the command records use for their commands field.
    return wire::get(rd, commands);
}

// SlashCommandRegister and SlashCommandList have the same layout: nothing but the command list.
ORVANE_RECORD(SlashCommandRegister, f(&R::commands))

ORVANE_RECORD(SlashCommandList, f(&R::commands))

ORVANE_RECORD(SlashCommandRegisterResponse, f(&R::success), f(&R::message), f(&R::rejected))

ORVANE_RECORD(SlashCommandInvoke, f(&R::channel_id), f(&R::command), f(&R::args))

ORVANE_RECORD(SlashCommandEvent, f(&R::invocation_id), f(&R::channel_id), f(&R::user_id), f(&R::username),
              f(&R::command), f(&R::args))

ORVANE_RECORD(SlashCommandReply, f(&R::invocation_id), f(&R::content), f(&R::ephemeral))

ORVANE_RECORD(EphemeralMessage, f(&R::channel_id), f(&R::sender), f(&R::content), f(&R::timestamp))

}  // namespace orvane
