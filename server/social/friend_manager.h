// Friends and blocks between users. Holds nothing but the database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/shared_records.h"

namespace orvane::server {

class Database;

class FriendManager {
public:
    explicit FriendManager(Database& db) : db_(db) {}
    FriendManager(const FriendManager&) = delete;
    FriendManager& operator=(const FriendManager&) = delete;

    // Accepted friends (status 2), outgoing (0) and incoming (1) requests.
    std::vector<FriendInfo> get_friend_list(uint32_t user_id);
    // The id of the user with exactly this name (case-sensitive); 0 when none.
    uint32_t resolve_username(const std::string& username);

private:
    Database& db_;
};

}  // namespace orvane::server
