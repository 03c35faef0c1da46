// End-to-end encrypted direct messages: conversations and the ciphertext that
// waits for offline recipients. Holds nothing but the database.
#pragma once

namespace orvane::server {

class Database;

class DmRelay {
public:
    explicit DmRelay(Database& db) : db_(db) {}
    DmRelay(const DmRelay&) = delete;
    DmRelay& operator=(const DmRelay&) = delete;

private:
    [[maybe_unused]] Database& db_;
};

}  // namespace orvane::server
