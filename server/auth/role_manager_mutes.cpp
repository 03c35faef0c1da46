// RoleManager: server-wide mutes.
#include "server/auth/role_manager.h"
#include "server/auth/account_store.h"
#include "server/db/database.h"

namespace orvane::server {

// Returns a copy: the cached state, or an all-false state with expiry 0 for a user who is not
// muted.
RoleManager::MuteState RoleManager::mute_state(uint32_t user_id) {
    owner_.check();
    auto it = mutes_.find(user_id);
    return it == mutes_.end() ? MuteState{} : it->second;
}

bool RoleManager::set_mute(uint32_t user_id, MuteType type, bool muted, uint32_t by_user, int64_t expires_at,
                           const std::string& reason) {
    MuteState state = mute_state(user_id);
    // One expiry per user: a mute sets it, a partial unmute keeps the stored one.
    if (muted) state.expires_at = expires_at;
    // Both sets text and voice and leaves soundboard alone. A partial unmute that leaves another
    // flag on falls through to the upsert below, which rewrites muted_by, muted_at and reason with
    // this call's values.
    switch (type) {
        case MuteType::Text: state.text_muted = muted; break;
        case MuteType::Voice: state.voice_muted = muted; break;
        case MuteType::Both: state.text_muted = state.voice_muted = muted; break;
        case MuteType::Soundboard: state.soundboard_muted = muted; break;
        default: break;  // touches no flag
    }

    // A user with every flag off keeps no row and no cache entry, so the account check below is
    // needed only when writing a row.
    if (!state.text_muted && !state.voice_muted && !state.soundboard_muted) {
        auto stmt = db_.prepare("DELETE FROM server_mutes WHERE user_id = ?");
        if (!stmt.valid()) return false;
        stmt.bind_int64(1, user_id);
        // A failure here (logged by execute) lifts the mute for this run only.
        (void)stmt.execute();
        mutes_.erase(user_id);
        return true;
    }

    // The account must exist before a row is inserted for it.
    if (accounts::missing(db_, user_id)) return false;
    auto stmt = db_.prepare(
        "INSERT OR REPLACE INTO server_mutes (user_id, text_muted, voice_muted, soundboard_muted, muted_by, "
        "muted_at, expires_at, reason) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    if (!stmt.valid()) return false;
    stmt.bind_int64(1, user_id);
    stmt.bind_int(2, state.text_muted ? 1 : 0);
    stmt.bind_int(3, state.voice_muted ? 1 : 0);
    stmt.bind_int(4, state.soundboard_muted ? 1 : 0);
    stmt.bind_int64(5, by_user);
    stmt.bind_int64(6, clock_());
    stmt.bind_int64(7, state.expires_at);
    stmt.bind_text(8, reason);
    if (!stmt.execute()) return false;
    mutes_[user_id] = state;
    return true;
}

bool RoleManager::is_text_muted(uint32_t user_id) { return mute_state(user_id).text_muted; }
bool RoleManager::is_voice_muted(uint32_t user_id) { return mute_state(user_id).voice_muted; }
bool RoleManager::is_soundboard_muted(uint32_t user_id) { return mute_state(user_id).soundboard_muted; }
int64_t RoleManager::mute_expires_at(uint32_t user_id) { return mute_state(user_id).expires_at; }

// Due ids are gathered first, because erasing from mutes_ while iterating it would invalidate the
// loop. An expiry of 0 never comes due, and the returned order is unspecified.
std::vector<uint32_t> RoleManager::expire_mutes(int64_t now_ms) {
    owner_.check();
    std::vector<uint32_t> due;
    for (const auto& [user_id, state] : mutes_)
        if (state.expires_at != 0 && state.expires_at <= now_ms) due.push_back(user_id);
    for (uint32_t user_id : due) {
        auto stmt = db_.prepare("DELETE FROM server_mutes WHERE user_id = ?");
        stmt.bind_int64(1, user_id);
        // A row left behind has expired: the next start loads it and lets it expire again.
        (void)stmt.execute();
        mutes_.erase(user_id);
    }
    return due;
}

}  // namespace orvane::server
