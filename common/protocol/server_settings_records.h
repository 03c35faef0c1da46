// Server theme, status probe answer, server icon and banner, role icons,
// runtime settings and ownership transfer (message block 0x0F).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/record_codec.h"
#include "common/server_theme_color.h"

namespace orvane {

// ServerThemeColor (one type for the configuration and the wire): components
// as configured, no range imposed; the name is the configuration key less its
// "theme_" prefix.
ORVANE_DECLARE_RECORD(ServerThemeColor);

struct ServerThemeMessage {
    std::string theme_name;
    std::vector<ServerThemeColor> colors;
};
ORVANE_DECLARE_RECORD(ServerThemeMessage);

struct ServerStatusResponse {
    std::string server_name;
    std::string fingerprint;
    uint32_t online_count = 0;
    uint32_t max_users = 0;
    uint8_t protocol_version = 0;
    std::string motd;  // at most 100 bytes and "..."
};
ORVANE_DECLARE_RECORD(ServerStatusResponse);

// Image bytes are not inspected here; an empty upload removes the image.
struct ServerIconUpload {
    std::vector<uint8_t> image_data;
};
ORVANE_DECLARE_RECORD(ServerIconUpload);

struct ServerIconBroadcast {
    std::vector<uint8_t> image_data;
};
ORVANE_DECLARE_RECORD(ServerIconBroadcast);

struct ServerBannerUpload {
    std::vector<uint8_t> image_data;
};
ORVANE_DECLARE_RECORD(ServerBannerUpload);

struct ServerBannerBroadcast {
    std::vector<uint8_t> image_data;
};
ORVANE_DECLARE_RECORD(ServerBannerBroadcast);

struct RoleIconUpload {
    uint32_t role_id = 0;
    std::vector<uint8_t> image_data;
};
ORVANE_DECLARE_RECORD(RoleIconUpload);

struct ServerIconUploadResponse {
    bool success = false;
    std::string message;
};
ORVANE_DECLARE_RECORD(ServerIconUploadResponse);

struct ServerBannerUploadResponse {
    bool success = false;
    std::string message;
};
ORVANE_DECLARE_RECORD(ServerBannerUploadResponse);

struct RoleIconUploadResponse {
    bool success = false;
    std::string message;
};
ORVANE_DECLARE_RECORD(RoleIconUploadResponse);

struct OwnershipTransferRequest {
    uint32_t new_owner_id = 0;
};
ORVANE_DECLARE_RECORD(OwnershipTransferRequest);

struct OwnershipTransferResponse {
    bool success = false;
    std::string message;
};
ORVANE_DECLARE_RECORD(OwnershipTransferResponse);

struct ServerSettingEntry {
    std::string key;
    std::string value;  // "********" for a secret unless the receiver owns the server
    bool secret = false;
    bool read_only = false;
};
ORVANE_DECLARE_RECORD(ServerSettingEntry);

struct ServerSettingsResponse {
    std::vector<ServerSettingEntry> settings;
};
ORVANE_DECLARE_RECORD(ServerSettingsResponse);

struct ServerSettingUpdateRequest {
    std::string key;
    std::string value;
};
ORVANE_DECLARE_RECORD(ServerSettingUpdateRequest);

// The text comes after the key and the value, unlike other result replies.
struct ServerSettingUpdateResponse {
    bool success = false;
    std::string key;
    std::string value;  // as stored; empty on failure
    std::string message;
};
ORVANE_DECLARE_RECORD(ServerSettingUpdateResponse);

}  // namespace orvane
