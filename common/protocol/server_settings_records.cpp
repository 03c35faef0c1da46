/*
 * Binds the theme, status, icon, banner, role-icon, ownership-transfer and runtime-settings
 * records to their wire forms, each through one ORVANE_RECORD listing its fields in wire order.
 */
#include "common/protocol/server_settings_records.h"

namespace orvane {

// ServerThemeColor is shared with the configuration, so changing its fields changes this wire form
// too. No list in this file has an end_check, so every field is required on reading.
ORVANE_RECORD(ServerThemeColor, f(&R::name), f(&R::r), f(&R::g), f(&R::b), f(&R::a))
ORVANE_RECORD(ServerThemeMessage, f(&R::theme_name), f(&R::colors))
ORVANE_RECORD(ServerStatusResponse, f(&R::server_name), f(&R::fingerprint), f(&R::online_count), f(&R::max_users),
              f(&R::protocol_version), f(&R::motd))
ORVANE_RECORD(ServerIconUpload, f(&R::image_data))
ORVANE_RECORD(ServerIconBroadcast, f(&R::image_data))
ORVANE_RECORD(ServerBannerUpload, f(&R::image_data))
ORVANE_RECORD(ServerBannerBroadcast, f(&R::image_data))
ORVANE_RECORD(RoleIconUpload, f(&R::role_id), f(&R::image_data))
ORVANE_RECORD(ServerIconUploadResponse, f(&R::success), f(&R::message))
ORVANE_RECORD(ServerBannerUploadResponse, f(&R::success), f(&R::message))
ORVANE_RECORD(RoleIconUploadResponse, f(&R::success), f(&R::message))
ORVANE_RECORD(OwnershipTransferRequest, f(&R::new_owner_id))
ORVANE_RECORD(OwnershipTransferResponse, f(&R::success), f(&R::message))
ORVANE_RECORD(ServerSettingEntry, f(&R::key), f(&R::value), f(&R::secret), f(&R::read_only))
ORVANE_RECORD(ServerSettingsResponse, f(&R::settings))
ORVANE_RECORD(ServerSettingUpdateRequest, f(&R::key), f(&R::value))
ORVANE_RECORD(ServerSettingUpdateResponse, f(&R::success), f(&R::key), f(&R::value), f(&R::message))

}  // namespace orvane
