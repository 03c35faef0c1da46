// Friends and blocks between users. Holds nothing but the database.
#pragma once

namespace orvane::server {

class Database;

class FriendManager {
public:
    explicit FriendManager(Database& db) : db_(db) {}
    FriendManager(const FriendManager&) = delete;
    FriendManager& operator=(const FriendManager&) = delete;

private:
    [[maybe_unused]] Database& db_;
};

}  // namespace orvane::server
