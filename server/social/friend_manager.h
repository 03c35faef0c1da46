// Friends and blocks between users. Holds nothing but the database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/shared_records.h"

namespace orvane::server {

class Database;

// `FriendInfo::status` of a friend-list entry. The table row itself only
// knows pending (0) and accepted (1); the list tells the two directions of a
// pending request apart.
enum class FriendStatus : uint8_t {
    Outgoing = 0,  // the listed user was asked
    Incoming = 1,  // the listed user asks
    Friends = 2,
};

inline bool is_friend(const FriendInfo& entry) { return entry.status == static_cast<uint8_t>(FriendStatus::Friends); }

class FriendManager {
public:
    explicit FriendManager(Database& db) : db_(db) {}
    FriendManager(const FriendManager&) = delete;
    FriendManager& operator=(const FriendManager&) = delete;

    // Accepted friends, outgoing and incoming requests (see FriendStatus).
    std::vector<FriendInfo> get_friend_list(uint32_t user_id);
    // The id of the user with exactly this name (case-sensitive); 0 when none.
    uint32_t resolve_username(const std::string& username);

private:
    Database& db_;
};

}  // namespace orvane::server
