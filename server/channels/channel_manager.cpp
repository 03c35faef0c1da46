#include "server/channels/channel_manager.h"

#include <cstdio>

#include "server/core/database.h"

namespace orvane::server {

bool ChannelManager::load_from_db() {
    auto stmt = db_.prepare(
        "SELECT id, type, name, is_private, is_encrypted, created_by, topic, slow_mode_sec FROM channels");
    if (!stmt.valid()) return false;
    std::map<uint32_t, Entry> loaded;
    while (stmt.step()) {
        Entry e;
        ChannelDescriptor& d = e.descriptor;
        d.id = static_cast<uint32_t>(stmt.col_int64(0));
        d.type = static_cast<uint8_t>(stmt.col_int(1));
        d.name = stmt.col_text(2);
        d.is_private = stmt.col_int(3) != 0;
        d.is_encrypted = stmt.col_int(4) != 0;
        d.created_by = static_cast<uint32_t>(stmt.col_int64(5));
        d.topic = stmt.col_text(6);
        d.slow_mode_sec = static_cast<uint32_t>(stmt.col_int64(7));
        loaded.emplace(d.id, std::move(e));
    }
    size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        cache_ = std::move(loaded);
        count = cache_.size();
    }
    std::printf("[Channels] Loaded %zu channels from database\n", count);
    return true;
}

void ChannelManager::purge_encrypted_channels() {
    const std::vector<uint32_t> ids = get_encrypted_channel_ids();
    size_t purged = 0;
    for (uint32_t id : ids) {
        // Messages and memberships go first so that no foreign key holds the row.
        Transaction tx(db_);
        auto messages = db_.prepare("DELETE FROM messages WHERE channel_id = ?");
        messages.bind_int64(1, id);
        auto members = db_.prepare("DELETE FROM channel_members WHERE channel_id = ?");
        members.bind_int64(1, id);
        auto channel = db_.prepare("DELETE FROM channels WHERE id = ?");
        channel.bind_int64(1, id);
        if (!tx.active() || !messages.execute() || !members.execute() || !channel.execute() || !tx.commit()) continue;
        std::lock_guard lock(mutex_);
        cache_.erase(id);
        ++purged;
    }
    std::printf("[Channels] Purged %zu encrypted channels on startup\n", purged);
}

bool ChannelManager::delete_channel(uint32_t channel_id) {
    if (channel_id == GENERAL_CHANNEL_ID || channel_id == VOICE_GENERAL_CHANNEL_ID) return false;
    auto stmt = db_.prepare("DELETE FROM channels WHERE id = ?");
    stmt.bind_int64(1, channel_id);
    if (!stmt.execute() || stmt.changes() == 0) return false;
    std::lock_guard lock(mutex_);
    cache_.erase(channel_id);
    return true;
}

std::vector<ChannelDescriptor> ChannelManager::get_all_channels() {
    std::lock_guard lock(mutex_);
    std::vector<ChannelDescriptor> out;
    out.reserve(cache_.size());
    for (const auto& [id, e] : cache_) {
        out.push_back(e.descriptor);
        out.back().user_count = static_cast<uint32_t>(e.present_users.size());
    }
    return out;
}

std::vector<uint32_t> ChannelManager::get_channel_member_ids(uint32_t channel_id) {
    std::vector<uint32_t> out;
    auto stmt = db_.prepare("SELECT user_id FROM channel_members WHERE channel_id = ?");
    stmt.bind_int64(1, channel_id);
    while (stmt.step()) out.push_back(static_cast<uint32_t>(stmt.col_int64(0)));
    return out;
}

std::vector<uint32_t> ChannelManager::get_encrypted_channel_ids() {
    std::lock_guard lock(mutex_);
    std::vector<uint32_t> out;
    for (const auto& [id, e] : cache_)
        if (e.descriptor.is_encrypted) out.push_back(id);
    return out;
}

void ChannelManager::user_join(uint32_t channel_id, uint32_t user_id) {
    std::lock_guard lock(mutex_);
    auto it = cache_.find(channel_id);
    if (it != cache_.end()) it->second.present_users.insert(user_id);
}

void ChannelManager::user_leave_all(uint32_t user_id) {
    std::lock_guard lock(mutex_);
    for (auto& [id, e] : cache_) e.present_users.erase(user_id);
}

}  // namespace orvane::server
