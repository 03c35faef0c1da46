// The channel cache: every channel row with the set of users present in it.
// Start-up loads it once and then deletes the end-to-end encrypted channels
// (their keys lived only with members who may all be gone).
//
// The database comes first: a change runs its statement, and the cache follows
// only when it ran. The mutex guards the cache and may be held while the
// database lock is taken, never the other way round.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "common/protocol/shared_records.h"

namespace orvane::server {

class Database;

inline constexpr uint32_t GENERAL_CHANNEL_ID = 1;
inline constexpr uint32_t VOICE_GENERAL_CHANNEL_ID = 2;

enum class ChannelType : uint8_t { Text = 0, Voice = 1, Hybrid = 2, Announcements = 3, Media = 4, Forum = 5 };

class ChannelManager {
public:
    explicit ChannelManager(Database& db) : db_(db) {}
    ChannelManager(const ChannelManager&) = delete;
    ChannelManager& operator=(const ChannelManager&) = delete;

    // Clears the cache and reads every channel; false when the channels
    // cannot be read (start-up then fails).
    bool load_from_db();
    // Deletes every encrypted channel with its memberships and messages.
    void purge_encrypted_channels();

    // Refuses channels 1 and 2; false when refused or the row was not deleted.
    bool delete_channel(uint32_t channel_id);
    // Sorted by id, each with its user count = users present.
    std::vector<ChannelDescriptor> get_all_channels();
    std::vector<uint32_t> get_channel_member_ids(uint32_t channel_id);
    std::vector<uint32_t> get_encrypted_channel_ids();

    // Presence: an unknown channel id is ignored.
    void user_join(uint32_t channel_id, uint32_t user_id);
    void user_leave_all(uint32_t user_id);

private:
    struct Entry {
        ChannelDescriptor descriptor;
        std::set<uint32_t> present_users;
    };

    Database& db_;
    std::mutex mutex_;
    std::map<uint32_t, Entry> cache_;
};

}  // namespace orvane::server
