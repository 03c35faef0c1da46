// The channel cache: every channel row with the set of users present in it in
// this run. Start-up loads it once and then deletes the end-to-end encrypted
// channels (their keys lived only with members who may all be gone). It is the
// only reader and writer of `channels` and owns the membership rows of
// `channel_members` (private and encrypted channels; never cached).
//
// The database comes first: a change runs its statement, and the cache follows
// only when it ran, so the cache never holds a value the table lacks. Writes
// report that their statement ran, not that a row changed.
//
// Presence is per user, memory only, and empty after start-up; it is what the
// listed user counts count, not who receives channel traffic.
//
// Who receives channel traffic is the sessions' joined channels
// (ClientSession::joined_channels), which only this class writes, keeping
// beside them each channel's number of joined sessions: the size of a
// broadcast's audience without a walk over every session. Only logged-in
// sessions join, and a session's teardown leaves them all before it is
// removed, so the count equals the sessions that are logged in, not closing
// and joined.
//
// Threads: main thread only; checked in checking builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/owner_thread.h"
#include "common/protocol/member_admin_records.h"
#include "common/protocol/shared_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server {

inline constexpr uint32_t GENERAL_CHANNEL_ID = 1;
inline constexpr uint32_t VOICE_GENERAL_CHANNEL_ID = 2;
inline constexpr std::size_t MAX_CHANNEL_NAME_BYTES = 32;

enum class ChannelType : uint8_t { Text = 0, Voice = 1, Hybrid = 2, Announcements = 3, Media = 4, Forum = 5 };

// Why `name` cannot name a channel (1 to 32 bytes of ASCII letters, digits,
// spaces, '-' and '_'); empty when it can.
std::string channel_name_error(std::string_view name);

class ChannelManager {
public:
    using Clock = std::function<int64_t()>;  // wall-clock ms since the epoch

    // The cached descriptor keeps user_count 0 and an empty key; copies
    // handed out fill them.
    struct ChannelInfo {
        ChannelDescriptor descriptor;
        std::unordered_set<uint32_t> present_users;
    };

    struct StoredPrivacy {
        bool exists = false;
        bool is_private = false;
        bool is_encrypted = false;
    };

    struct CreateResult {
        bool success = false;
        ChannelDescriptor channel;  // empty when it failed
        std::string error;          // empty on success
    };

    explicit ChannelManager(Database& db, Clock clock = {});
    ChannelManager(const ChannelManager&) = delete;
    ChannelManager& operator=(const ChannelManager&) = delete;

    // Empties the cache and reads every channel; false when the channels
    // cannot be read (the cache stays empty and start-up fails).
    bool load_from_db();
    // Deletes every encrypted channel with its memberships and its messages
    // (through `messages`, their owner).
    void purge_encrypted_channels(MessageStore& messages);

    // A channel made encrypted is private too; one made without it is public.
    CreateResult create_channel(const std::string& name, ChannelType type, uint32_t creator_id, bool encrypted);
    // False for channels 0, 1 and 2 and when the statement failed; true for an
    // id without a row.
    bool delete_channel(uint32_t channel_id);
    // name "" keeps the name; privacy < 0 keeps it, 0 = public, > 0 = private.
    // The name is not checked here.
    bool update_channel(uint32_t channel_id, const std::string& name, int privacy);
    bool update_topic(uint32_t channel_id, const std::string& topic);
    bool set_slow_mode_sec(uint32_t channel_id, uint32_t seconds);

    // Lookups: an unknown channel reads as false, 0 (text) or empty.
    bool channel_exists(uint32_t channel_id);
    ChannelType get_channel_type(uint32_t channel_id);  // the stored byte, unchecked
    bool is_private(uint32_t channel_id, bool& found);
    bool is_encrypted(uint32_t channel_id);
    uint32_t get_creator_id(uint32_t channel_id);  // 0 for the seeds too
    uint32_t get_slow_mode_sec(uint32_t channel_id);
    // Sorted by id, each with its user count = users present.
    std::vector<ChannelDescriptor> get_all_channels();
    std::vector<uint32_t> get_encrypted_channel_ids();

    // Read from the row, not the cache: what a pass that has not committed
    // yet, or one that rolled back, left in the table. Nothing when the
    // statement cannot be prepared.
    std::optional<StoredPrivacy> stored_privacy(uint32_t channel_id);
    std::string stored_name(uint32_t channel_id);  // empty without a row
    // The sound played on entry to the channel's voice: stored, never cached.
    // True when the statement ran (whatever the id).
    bool set_entry_sound_id(uint32_t channel_id, int32_t sound_id);
    // 0 without a row, without a sound, or when it cannot be read.
    uint32_t entry_sound_id(uint32_t channel_id);
    // A deleted sound plays on entry nowhere any more.
    void clear_entry_sound(uint32_t sound_id);

    // Membership rows (not cached). Writes return whether the statement ran;
    // the foreign keys refuse an unknown channel or user.
    bool is_channel_member(uint32_t channel_id, uint32_t user_id);
    // Keeps an existing row and its key.
    bool add_channel_member(uint32_t channel_id, uint32_t user_id);
    // Replaces the row whole, stamped with the clock's time; an empty key is
    // stored as NULL.
    bool add_channel_member_with_key(uint32_t channel_id, uint32_t user_id, const std::vector<uint8_t>& wrapped_key,
                                     uint32_t added_by);
    bool remove_channel_member(uint32_t channel_id, uint32_t user_id);
    // Members holding a wrapped key, oldest addition first and ties by name; an
    // adder who is gone reads as an empty name. Nothing when the statement
    // cannot be prepared.
    std::optional<std::vector<EncChannelMember>> key_holders(uint32_t channel_id);
    std::vector<uint32_t> get_channel_member_ids(uint32_t channel_id);
    // The user's wrapped key; empty without a row or with a NULL key.
    std::vector<uint8_t> get_encrypted_key(uint32_t channel_id, uint32_t user_id);
    // An empty key is stored as NULL.
    bool store_encrypted_key(uint32_t channel_id, uint32_t user_id, const std::vector<uint8_t>& key);

    // Presence: an unknown channel id is ignored.
    void user_join(uint32_t channel_id, uint32_t user_id);
    void user_leave(uint32_t channel_id, uint32_t user_id);
    void user_leave_all(uint32_t user_id);
    std::unordered_set<uint32_t> get_channel_users(uint32_t channel_id);

    // Sessions' joined channels, whatever the channel's state (a deleted id
    // may stay joined). Join and leave return whether anything changed.
    bool session_join(ClientSession& session, uint32_t channel_id);
    bool session_leave(ClientSession& session, uint32_t channel_id);
    // Leaves every channel; the ones it was in, ascending.
    std::vector<uint32_t> session_leave_all(ClientSession& session);
    // Sessions joined to the channel.
    std::size_t joined_sessions(uint32_t channel_id) const;

    // Slow mode: (channel << 32 | user) -> ms of the last accepted post there;
    // shared by channel and thread posts, never pruned. Memory only.
    std::unordered_map<uint64_t, int64_t> last_post_ms;

private:
    // Runs `sql` with the id bound to its only parameter; true when it ran.
    bool run_for_channel(const char* sql, uint32_t channel_id);
    // The row alone, refusing channels 0, 1 and 2; true when it ran.
    bool delete_row(uint32_t channel_id);
    // The cached descriptor or null.
    ChannelDescriptor* find(uint32_t channel_id);

    Database& db_;
    Clock clock_;
    OwnerThread owner_{"channel cache"};
    std::unordered_map<uint32_t, ChannelInfo> cache_;
    // Channel id -> sessions joined to it; no entry for none.
    std::unordered_map<uint32_t, uint32_t> joined_sessions_;
};

}  // namespace orvane::server
