/*
 * Keeps an in-memory cache of channel rows, keyed by id, each with its set of present users, in
 * step with the channels table. load_from_db fills the cache at start-up, and
 * purge_encrypted_channels then removes encrypted channels from both the table and the cache.
 * Every later write runs its statement first and changes the cache only after the statement
 * succeeds. Lookups answer from the cache alone. Entry sounds, stored privacy, stored names,
 * member ids and wrapped keys go to the database on every call. Each deletion passes through
 * delete_row, which refuses ids 0 to 2 and calls db_.run_deferred() before deleting the row.
 */
#include "server/channels/channel_manager.h"

#include <algorithm>
#include <cstdio>

#include "common/clock.h"
#include "server/channels/message_store.h"
#include "server/db/database.h"
#include "server/db/pass_transaction.h"

namespace orvane::server {
namespace {

// The test is byte by byte: every byte of a multi-byte UTF-8 character falls outside these ranges,
// so any name that is not ASCII is refused.
bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
           c == '_';
}

}  // namespace

std::string channel_name_error(std::string_view name) {
    // Size counts bytes, not characters. A 33-byte name fails here before any of its bytes is
    // examined.
    if (name.empty() || name.size() > MAX_CHANNEL_NAME_BYTES) return "Channel name must be 1-32 characters";
    // all_of on an empty range is true, which is why an empty name has to be caught by the line
    // above.
    if (!std::all_of(name.begin(), name.end(), is_name_byte))
        return "Channel name can only contain letters, numbers, spaces, - and _";
    // An empty string means the name is valid; create_channel tests for exactly this.
    return {};
}

// An empty Clock falls back to now_ms, so clock_ can always be called; add_channel_member_with_key
// calls it without a check.
ChannelManager::ChannelManager(Database& db, Clock clock)
    : db_(db), clock_(clock ? std::move(clock) : Clock(now_ms)) {}

bool ChannelManager::load_from_db() {
    // Every public method that reads or writes cache_ begins with this thread-owner check.
    owner_.check();
    // The cache is cleared before the read, so a reload never keeps channels that have left the
    // table. If prepare fails, the cache stays empty.
    cache_.clear();
    auto stmt = db_.prepare(
        "SELECT id, name, type, created_by, is_private, is_encrypted, topic, slow_mode_sec FROM channels");
    if (!stmt.valid()) return false;
    while (stmt.step()) {
        ChannelDescriptor d;
        d.id = stmt.col_u32(0);
        d.name = stmt.col_text(1);
        // The type is narrowed to a byte without a range check, and get_channel_type casts it back
        // as it is.
        d.type = static_cast<uint8_t>(stmt.col_int64(2));
        d.created_by = stmt.col_u32(3);
        d.is_private = stmt.col_int64(4) != 0;
        d.is_encrypted = stmt.col_int64(5) != 0;
        d.topic = stmt.col_text(6);
        d.slow_mode_sec = stmt.col_u32(7);
        // Presence starts empty for every channel that is loaded.
        cache_[d.id] = ChannelInfo{std::move(d), {}};
    }
    std::printf("[Channels] Loaded %zu channels from database\n", cache_.size());
    return true;
}

void ChannelManager::purge_encrypted_channels(MessageStore& messages) {
    owner_.check();
    size_t purged = 0;
    // The loop walks a separate vector of ids, so erasing from cache_ inside the loop does not
    // disturb the iteration.
    for (uint32_t id : get_encrypted_channel_ids()) {
        bool deleted = false;
        {
            // One transaction per channel: a failure keeps that channel whole.
            Transaction tx(db_);
            (void)run_for_channel("DELETE FROM channel_members WHERE channel_id = ?", id);
            (void)messages.delete_channel_rows(id);
            // deleted is true only when the transaction is active, the row delete ran and the
            // commit succeeded. A refused delete, such as a seed id, also skips the commit.
            deleted = tx.active() && delete_row(id) && tx.commit();
        }
        // The cache is changed only after a commit, so a channel that failed stays cached and is
        // still marked encrypted.
        if (!deleted) continue;
        cache_.erase(id);
        ++purged;
    }
    if (purged > 0) std::printf("[Channels] Purged %zu encrypted channels on startup\n", purged);
}

ChannelManager::CreateResult ChannelManager::create_channel(const std::string& name, ChannelType type,
                                                            uint32_t creator_id, bool encrypted) {
    owner_.check();
    CreateResult result;
    // The name is checked before any statement runs, so an invalid name costs no database work and
    // returns success false with the reason.
    result.error = channel_name_error(name);
    if (!result.error.empty()) return result;
    auto stmt = db_.prepare(
        "INSERT INTO channels (name, type, created_by, created_at, is_private, is_encrypted) "
        "VALUES (?, ?, ?, ?, ?, ?)");
    if (!stmt.valid()) {
        result.error = "Database error";
        return result;
    }
    stmt.bind_text(1, name);
    stmt.bind_int(2, static_cast<uint8_t>(type));
    stmt.bind_int64(3, creator_id);
    stmt.bind_int64(4, now_ms());
    // Both flags take the encrypted value: an encrypted channel is always private, and any other
    // channel is public.
    stmt.bind_int(5, encrypted ? 1 : 0);
    stmt.bind_int(6, encrypted ? 1 : 0);
    if (!stmt.execute()) {
        result.error = "Failed to create channel";
        return result;
    }
    ChannelDescriptor& d = result.channel;
    // The row id is narrowed to 32 bits for the cache key and the descriptor.
    d.id = static_cast<uint32_t>(stmt.last_insert_id());
    d.type = static_cast<uint8_t>(type);
    d.name = name;
    d.is_private = encrypted;
    d.is_encrypted = encrypted;
    d.created_by = creator_id;
    // Topic and slow mode keep the descriptor's defaults, because the insert does not set those
    // columns.
    cache_[d.id] = ChannelInfo{d, {}};
    // The lambda captures name, id and type by value, so the log line does not depend on this
    // frame when after_commit runs it.
    after_commit(db_, [name, id = d.id, kind = static_cast<int>(d.type)] {
        std::printf("[Channels] Created channel #%s (id=%u, type=%d)\n", name.c_str(), id, kind);
    });
    result.success = true;
    return result;
}

bool ChannelManager::delete_channel(uint32_t channel_id) {
    owner_.check();
    // The cache entry is erased only after the row delete ran. An id with no row still returns
    // true, because the statement runs without matching anything.
    if (!delete_row(channel_id)) return false;
    cache_.erase(channel_id);
    return true;
}

bool ChannelManager::update_channel(uint32_t channel_id, const std::string& name, int privacy) {
    owner_.check();
    // Each value is bound twice, slots 1 and 2 for name and slots 3 and 4 for privacy, because
    // each CASE first tests the raw value and then writes it. For example, privacy -1 keeps
    // is_private, and privacy 5 writes 1.
    auto stmt = db_.prepare(
        "UPDATE channels SET name = CASE WHEN ? = '' THEN name ELSE ? END, "
        "is_private = CASE WHEN ? < 0 THEN is_private ELSE ? END WHERE id = ?");
    stmt.bind_text(1, name);
    stmt.bind_text(2, name);
    stmt.bind_int(3, privacy);
    // Any positive privacy is folded to 1, so the column holds only 0 or 1, while slot 3 still
    // tests the raw value.
    stmt.bind_int(4, privacy > 0 ? 1 : 0);
    stmt.bind_int64(5, channel_id);
    if (!stmt.execute()) return false;
    // The cache follows the same rules as the SQL. An id that is not cached still returns true.
    if (ChannelDescriptor* d = find(channel_id)) {
        if (!name.empty()) d->name = name;
        if (privacy >= 0) d->is_private = privacy != 0;
    }
    return true;
}

bool ChannelManager::update_topic(uint32_t channel_id, const std::string& topic) {
    owner_.check();
    auto stmt = db_.prepare("UPDATE channels SET topic = ? WHERE id = ?");
    stmt.bind_text(1, topic);
    stmt.bind_int64(2, channel_id);
    if (!stmt.execute()) return false;
    // The cache is updated only after the statement ran.
    if (ChannelDescriptor* d = find(channel_id)) d->topic = topic;
    return true;
}

std::optional<ChannelManager::StoredPrivacy> ChannelManager::stored_privacy(uint32_t channel_id) {
    // COALESCE turns a NULL flag into 0, so a stored NULL reads as false.
    auto stmt = db_.prepare("SELECT COALESCE(is_private, 0), COALESCE(is_encrypted, 0) FROM channels WHERE id = ?");
    if (!stmt.valid()) return std::nullopt;
    stmt.bind_int64(1, channel_id);
    StoredPrivacy p;
    // A missing row is not an error: it returns a value with exists false, while a prepare failure
    // returns nullopt.
    if (!stmt.step()) return p;
    p.exists = true;
    p.is_private = stmt.col_int64(0) != 0;
    p.is_encrypted = stmt.col_int64(1) != 0;
    return p;
}

std::string ChannelManager::stored_name(uint32_t channel_id) {
    auto stmt = db_.prepare("SELECT name FROM channels WHERE id = ?");
    stmt.bind_int64(1, channel_id);
    // An empty result covers both a missing row and an empty stored name.
    return stmt.step() ? stmt.col_text(0) : std::string();
}

bool ChannelManager::set_entry_sound_id(uint32_t channel_id, int32_t sound_id) {
    auto stmt = db_.prepare("UPDATE channels SET entry_sound_id = ? WHERE id = ?");
    // The signed id is bound as 64 bits, so a negative sound_id is stored as it is; entry_sound_id
    // later reads it back as 0.
    stmt.bind_int64(1, sound_id);
    stmt.bind_int64(2, channel_id);
    return stmt.execute();
}

uint32_t ChannelManager::entry_sound_id(uint32_t channel_id) {
    auto stmt = db_.prepare("SELECT entry_sound_id FROM channels WHERE id = ?");
    stmt.bind_int64(1, channel_id);
    if (!stmt.step()) return 0;
    const int64_t id = stmt.col_int64(0);
    // Values outside 1..UINT32_MAX, such as a stored -1, read as 0 instead of wrapping.
    return id > 0 && id <= UINT32_MAX ? static_cast<uint32_t>(id) : 0;
}

void ChannelManager::clear_entry_sound(uint32_t sound_id) {
    // One statement clears the sound on every channel that uses it. Entry sounds are not cached,
    // so the cache needs no change.
    auto stmt = db_.prepare("UPDATE channels SET entry_sound_id = 0 WHERE entry_sound_id = ?");
    if (!stmt.valid()) return;
    stmt.bind_int64(1, sound_id);
    (void)stmt.execute();  // logged by the database
}

bool ChannelManager::set_slow_mode_sec(uint32_t channel_id, uint32_t seconds) {
    owner_.check();
    auto stmt = db_.prepare("UPDATE channels SET slow_mode_sec = ? WHERE id = ?");
    // The value is bound as 64 bits, so the whole uint32 range fits without turning negative.
    stmt.bind_int64(1, seconds);
    stmt.bind_int64(2, channel_id);
    if (!stmt.execute()) return false;
    if (ChannelDescriptor* d = find(channel_id)) d->slow_mode_sec = seconds;
    return true;
}

bool ChannelManager::channel_exists(uint32_t channel_id) {
    owner_.check();
    return find(channel_id) != nullptr;
}

ChannelType ChannelManager::get_channel_type(uint32_t channel_id) {
    owner_.check();
    const ChannelDescriptor* d = find(channel_id);
    // An unknown id reads as Text, so this alone cannot tell an unknown channel from a text
    // channel; channel_exists can.
    return d ? static_cast<ChannelType>(d->type) : ChannelType::Text;
}

bool ChannelManager::is_private(uint32_t channel_id, bool& found) {
    owner_.check();
    const ChannelDescriptor* d = find(channel_id);
    // found is set on every call, so a false return can be told apart as unknown or public.
    found = d != nullptr;
    return d && d->is_private;
}

bool ChannelManager::is_encrypted(uint32_t channel_id) {
    owner_.check();
    const ChannelDescriptor* d = find(channel_id);
    return d && d->is_encrypted;
}

uint32_t ChannelManager::get_creator_id(uint32_t channel_id) {
    owner_.check();
    const ChannelDescriptor* d = find(channel_id);
    // 0 stands for an unknown channel.
    return d ? d->created_by : 0;
}

uint32_t ChannelManager::get_slow_mode_sec(uint32_t channel_id) {
    owner_.check();
    const ChannelDescriptor* d = find(channel_id);
    return d ? d->slow_mode_sec : 0;
}

std::vector<ChannelDescriptor> ChannelManager::get_all_channels() {
    owner_.check();
    std::vector<ChannelDescriptor> out;
    out.reserve(cache_.size());
    for (const auto& [id, info] : cache_) {
        // Each entry is a copy of the descriptor with user_count filled from presence; the cached
        // descriptor keeps 0.
        out.push_back(info.descriptor);
        out.back().user_count = static_cast<uint32_t>(info.present_users.size());
    }
    // unordered_map iteration order is unspecified, hence the sort. For example, ids {7, 1, 3}
    // come out as 1, 3, 7.
    std::sort(out.begin(), out.end(), [](const ChannelDescriptor& a, const ChannelDescriptor& b) { return a.id < b.id; });
    return out;
}

std::vector<uint32_t> ChannelManager::get_encrypted_channel_ids() {
    owner_.check();
    std::vector<uint32_t> out;
    for (const auto& [id, info] : cache_)
        if (info.descriptor.is_encrypted) out.push_back(id);
    return out;
}

std::vector<uint32_t> ChannelManager::get_channel_member_ids(uint32_t channel_id) {
    std::vector<uint32_t> out;
    auto stmt = db_.prepare("SELECT user_id FROM channel_members WHERE channel_id = ?");
    // Table rows are read on every call, including members stored without a key.
    stmt.bind_int64(1, channel_id);
    while (stmt.step()) out.push_back(stmt.col_u32(0));
    return out;
}

std::vector<uint8_t> ChannelManager::get_encrypted_key(uint32_t channel_id, uint32_t user_id) {
    auto stmt = db_.prepare("SELECT encrypted_key FROM channel_members WHERE channel_id = ? AND user_id = ?");
    stmt.bind_int64(1, channel_id);
    stmt.bind_int64(2, user_id);
    // Without a row the result is empty, the same as with a NULL key.
    if (!stmt.step()) return {};
    return stmt.col_blob(0);
}

// INSERT OR REPLACE rewrites the whole row, so added_at and added_by revert to the table's
// defaults. An empty key becomes NULL, which key_holders skips.
bool ChannelManager::store_encrypted_key(uint32_t channel_id, uint32_t user_id, const std::vector<uint8_t>& key) {
    auto stmt =
        db_.prepare("INSERT OR REPLACE INTO channel_members (channel_id, user_id, encrypted_key) VALUES (?, ?, ?)");
    stmt.bind_int64(1, channel_id);
    stmt.bind_int64(2, user_id);
    if (key.empty())
        stmt.bind_null(3);
    else
        stmt.bind_blob(3, key);
    return stmt.execute();
}

void ChannelManager::user_join(uint32_t channel_id, uint32_t user_id) {
    owner_.check();
    // Only cached channels track presence, so a join to an unknown id is dropped. Because the set
    // ignores duplicates, a repeated join does nothing.
    if (auto it = cache_.find(channel_id); it != cache_.end()) it->second.present_users.insert(user_id);
}

void ChannelManager::user_leave(uint32_t channel_id, uint32_t user_id) {
    owner_.check();
    if (auto it = cache_.find(channel_id); it != cache_.end()) it->second.present_users.erase(user_id);
}

void ChannelManager::user_leave_all(uint32_t user_id) {
    owner_.check();
    // Presence is stored per channel, not per user, so leaving everywhere walks every channel.
    for (auto& [id, info] : cache_) info.present_users.erase(user_id);
}

std::unordered_set<uint32_t> ChannelManager::get_channel_users(uint32_t channel_id) {
    owner_.check();
    auto it = cache_.find(channel_id);
    // A copy is returned, so the caller can iterate over it while presence changes.
    return it == cache_.end() ? std::unordered_set<uint32_t>{} : it->second.present_users;
}

bool ChannelManager::run_for_channel(const char* sql, uint32_t channel_id) {
    auto stmt = db_.prepare(sql);
    // Only parameter 1 is bound, so sql must have exactly one placeholder, the channel id.
    stmt.bind_int64(1, channel_id);
    return stmt.execute();
}

bool ChannelManager::delete_row(uint32_t channel_id) {
    // 0 is no channel; 1 and 2 always exist.
    if (channel_id <= VOICE_GENERAL_CHANNEL_ID) return false;
    // The foreign keys' cascade takes the channel's messages, memberships,
    // polls, threads and the rest with the row: the search index must hold
    // every row the cascade's index triggers delete.
    if (!db_.run_deferred()) return false;
    // This runs only after run_deferred succeeded; a false from either step leaves the row in
    // place.
    return run_for_channel("DELETE FROM channels WHERE id = ?", channel_id);
}

ChannelDescriptor* ChannelManager::find(uint32_t channel_id) {
    auto it = cache_.find(channel_id);
    // The pointer stays valid until that entry is erased or the cache is cleared.
    return it == cache_.end() ? nullptr : &it->second.descriptor;
}

}  // namespace orvane::server
