// Runtime server settings: the list administrators are shown and the update
// that changes one key in the running configuration and its stored row.
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol/server_settings_records.h"
#include "server/admin/member_gate.h"
#include "server/admin/settings_store.h"
#include "server/auth/rights.h"
#include "server/config/config_values.h"
#include "server/config/runtime_settings.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"
#include "server/voice/voice_router.h"

namespace orvane::server {

namespace {

// Stands in for the password in the list shown to non-owners, and in the audit log and console
// line of an update.
constexpr const char* MASK = "********";
constexpr std::string_view PASSWORD_KEY = "server_password";
// These keys come from the fixed config fields at the end of `settings_list`, where they are
// marked read-only. An update naming one is refused before the runtime table is consulted.
constexpr std::array<std::string_view, 4> READ_ONLY_KEYS = {"tcp_port", "udp_port", "db_path", "tls_enabled"};
// Changing one of these without flipping lockdown makes the update rebroadcast the member gate
// state.
constexpr std::array<std::string_view, 4> GATE_KEYS = {"lockdown", "lockdown_slowmode_sec",
                                                       "lockdown_new_member_hours", "min_account_age_min"};

// Exact, case-sensitive comparison over the four entries.
bool is_one_of(std::string_view key, const std::array<std::string_view, 4>& keys) {
    for (std::string_view k : keys)
        if (k == key) return true;
    return false;
}

// Builds the list from each runtime setting in table order, marked not read-only, followed by four
// read-only entries taken straight from the config. Only the password key is flagged secret. Its
// real text is shown only when `owner` is true.
ServerSettingsResponse settings_list(const OrvaneServer& server, bool owner) {
    const ServerConfig& config = server.config;
    ServerSettingsResponse list;
    for (const RuntimeSetting& s : runtime_settings()) {
        const bool secret = s.key == PASSWORD_KEY;
        list.settings.push_back(
            {s.key, secret && !owner ? std::string(MASK) : runtime_setting_text(s, config), secret, false});
    }
    list.settings.push_back({"tcp_port", std::to_string(config.tcp_port), false, true});
    list.settings.push_back({"udp_port", std::to_string(config.udp_port), false, true});
    list.settings.push_back({"db_path", config.db_path, false, true});
    list.settings.push_back({"tls_enabled", config.tls_enabled ? "true" : "false", false, true});
    return list;
}

}  // namespace

// A non-administrator gets no reply at all. The update broadcast relies on this: it calls this for
// every authenticated session, and only administrators receive the list.
void OrvaneServer::handle_server_settings_request(ClientSession& session) {
    if (!auth::is_administrator(*this, session.user_id)) return;
    reply(*this, session, MessageType::ServerSettingsResponse, settings_list(*this, is_owner(session.user_id)));
}

// The checks run in a fixed order: decode, administrator, read-only key, password owner, known
// key, then the rate limit. A request that fails to decode gets no reply. Every later refusal
// replies with the key and an empty value.
void OrvaneServer::handle_server_setting_update(ClientSession& session, BinaryReader& reader) {
    ServerSettingUpdateRequest request;
    if (!deserialize(reader, request)) return;
    const auto refuse = [&](std::string message) {
        reply(*this, session, MessageType::ServerSettingUpdateResponse,
              ServerSettingUpdateResponse{false, request.key, "", std::move(message)});
    };
    if (!auth::is_administrator(*this, session.user_id)) return refuse("Administrator permission required");
    if (is_one_of(request.key, READ_ONLY_KEYS)) return refuse("This setting cannot be changed at runtime");
    if (request.key == PASSWORD_KEY && !is_owner(session.user_id))
        return refuse("Only the server owner can change the password");
    const RuntimeSetting* setting = find_runtime_setting(request.key);
    if (!setting) return refuse("Unknown setting: " + request.key);
    // Each update writes a row and sends every administrator a list.
    if (!rate_limiter->allow(Rate::Moderation, std::to_string(session.user_id)))
        return refuse("Too many changes. Please wait.");

    // Taken before the value is applied, so the end of the update can tell whether this change
    // flipped lockdown.
    const bool was_locked = config.lockdown;
    const bool gate_key = is_one_of(request.key, GATE_KEYS);
    // This converted text is what is applied, stored, logged and returned. The raw request value
    // is not used after this.
    const std::string value = runtime_setting_update_text(*setting, request.value);
    // The role is checked before anything is applied. A non-empty reason refuses the update and
    // leaves the config and the row untouched.
    if (request.key == "auto_role_id") {
        std::string why = validate_auto_role(config_values::read_u32(value));
        if (!why.empty()) return refuse(std::move(why));
    }
    apply_runtime_setting(*setting, value, config);
    // The voice router reads the bitrate from the config after it is applied, and only when a
    // router exists.
    if (request.key == "max_video_bitrate_kbps" && voice) voice->set_max_video_kbps(config.max_video_bitrate);

    // The running value holds for this run even when the row is not stored.
    (void)admin::store_setting(*db, request.key, value);
    const std::string shown = request.key == PASSWORD_KEY ? MASK : value;
    log_audit(session.user_id, session.username, "server_setting_update", "setting", 0, request.key, shown);
    std::printf("[Settings] %s changed '%s' to '%s'\n", session.username.c_str(), request.key.c_str(),
                shown.c_str());

    // Each authenticated session goes through the request handler, which drops non-administrators.
    // Each administrator, the requester included, gets a fresh list. The password is masked by
    // that session's owner status.
    connections->for_each_session([&](ClientSession& s) {
        if (s.authenticated) handle_server_settings_request(s);
    });
    // A lockdown flip runs only the lockdown hook. The gate broadcast is sent only for a gate key
    // that left lockdown unchanged.
    if (config.lockdown != was_locked) admin::on_lockdown_changed(*this);
    else if (gate_key) admin::broadcast_member_gate_state(*this);

    // Sent last, after the broadcasts. It carries the applied value.
    reply(*this, session, MessageType::ServerSettingUpdateResponse,
          ServerSettingUpdateResponse{true, request.key, value, ""});
}

}  // namespace orvane::server
