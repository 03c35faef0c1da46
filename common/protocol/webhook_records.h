// Records of webhook management (0x1520-0x1524) and slash commands for bots
// (0x1530-0x1536). Times are ms since the epoch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/record_codec.h"

namespace orvane {

struct WebhookInfo {
    uint32_t id = 0;
    uint32_t channel_id = 0;
    std::string name;
    uint32_t created_by = 0;
    std::string created_by_name;  // empty when the account is gone
    uint64_t created_at = 0;
    uint64_t last_used_at = 0;  // 0 = never
    std::string url;            // empty for an incoming webhook
    uint32_t last_status = 0;   // HTTP status of the last outgoing delivery
    uint32_t failures = 0;      // consecutive failed outgoing deliveries
};
ORVANE_DECLARE_RECORD(WebhookInfo);

struct WebhookCreateRequest {
    uint32_t channel_id = 0;
    std::string name;
    std::string url;  // http(s) makes an outgoing webhook; empty an incoming one
};
ORVANE_DECLARE_RECORD(WebhookCreateRequest);

struct WebhookCreateResponse {
    bool success = false;
    std::string message;
    WebhookInfo webhook;
    std::string token;  // incoming token or outgoing signing secret; shown only here
};
ORVANE_DECLARE_RECORD(WebhookCreateResponse);

// Empty: nothing written, nothing read.
struct WebhookListRequest {};
ORVANE_DECLARE_RECORD(WebhookListRequest);

struct WebhookListResponse {
    std::vector<WebhookInfo> webhooks;
    bool listener_running = false;
    uint16_t listener_port = 0;  // 0 = off
    bool listener_tls = false;
};
ORVANE_DECLARE_RECORD(WebhookListResponse);

struct WebhookDeleteRequest {
    uint32_t id = 0;
};
ORVANE_DECLARE_RECORD(WebhookDeleteRequest);

struct SlashCommandDef {
    std::string name;  // without the leading "/"
    std::string description;
    std::string usage;
    uint32_t bot_user_id = 0;  // set by the server
    std::string bot_name;      // set by the server
};
ORVANE_DECLARE_RECORD(SlashCommandDef);

// Replaces every command of the sending bot session.
struct SlashCommandRegister {
    std::vector<SlashCommandDef> commands;
};
ORVANE_DECLARE_RECORD(SlashCommandRegister);

struct SlashCommandList {
    std::vector<SlashCommandDef> commands;
};
ORVANE_DECLARE_RECORD(SlashCommandList);

// The command list reader both command records use: a u16 count, then each
// definition.
bool deserialize_commands(BinaryReader& rd, std::vector<SlashCommandDef>& commands);

struct SlashCommandRegisterResponse {
    bool success = false;
    std::string message;
    std::vector<std::string> rejected;
};
ORVANE_DECLARE_RECORD(SlashCommandRegisterResponse);

struct SlashCommandInvoke {
    uint32_t channel_id = 0;
    std::string command;
    std::string args;
};
ORVANE_DECLARE_RECORD(SlashCommandInvoke);

struct SlashCommandEvent {
    uint64_t invocation_id = 0;
    uint32_t channel_id = 0;
    uint32_t user_id = 0;
    std::string username;
    std::string command;
    std::string args;
};
ORVANE_DECLARE_RECORD(SlashCommandEvent);

struct SlashCommandReply {
    uint64_t invocation_id = 0;
    std::string content;
    bool ephemeral = false;  // true: to the invoker only
};
ORVANE_DECLARE_RECORD(SlashCommandReply);

struct EphemeralMessage {
    uint32_t channel_id = 0;
    std::string sender;
    std::string content;
    uint64_t timestamp = 0;
};
ORVANE_DECLARE_RECORD(EphemeralMessage);

}  // namespace orvane
