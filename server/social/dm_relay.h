// End-to-end encrypted direct messages: conversations and the ciphertext that
// waits for offline recipients. Holds nothing but the database.
#pragma once

#include <cstdint>
#include <vector>

namespace orvane::server {

class Database;

class DmRelay {
public:
    explicit DmRelay(Database& db) : db_(db) {}
    DmRelay(const DmRelay&) = delete;
    DmRelay& operator=(const DmRelay&) = delete;

    // Every participant of the conversation, the caller included.
    std::vector<uint32_t> get_participants(uint64_t conversation_id);

private:
    Database& db_;
};

}  // namespace orvane::server
