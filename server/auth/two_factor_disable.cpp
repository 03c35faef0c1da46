/*
 * Turns two-factor off for one user: sets totp_enabled to "0", empties the five other two-factor
 * settings, then deletes every trusted_devices row of that user in one statement.
 */
#include "server/auth/auth_manager.h"
#include "server/auth/two_factor.h"
#include "server/core/database.h"

namespace orvane::server {

void TwoFactor::disable(uint32_t user_id) {
    auth_.set_user_setting(user_id, "totp_enabled", "0");
    for (const char* key : {"totp_secret", "totp_pending_secret", "totp_last_step", "totp_recovery", "totp_recovery_left"})
        auth_.set_user_setting(user_id, key, "");
    auto stmt = db_.prepare("DELETE FROM trusted_devices WHERE user_id = ?");
    stmt.bind_int64(1, user_id);
    stmt.execute();
}

}  // namespace orvane::server
