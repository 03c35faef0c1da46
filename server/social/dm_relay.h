// End-to-end encrypted direct messages: conversations and the ciphertext that
// waits for offline recipients. Holds nothing but the database.
#pragma once

#include <cstdint>
#include <vector>

#include "common/protocol/shared_records.h"

namespace orvane::server {

class Database;

class DmRelay {
public:
    struct Conversation {
        uint64_t id = 0;
        bool is_group = false;
        std::vector<uint8_t> encrypted_group_key;  // this user's copy
        uint32_t creator_id = 0;
        bool pinned = false;
        std::vector<uint32_t> participants;
    };

    explicit DmRelay(Database& db) : db_(db) {}
    DmRelay(const DmRelay&) = delete;
    DmRelay& operator=(const DmRelay&) = delete;

    // The user's conversations, newest first. Reads only.
    std::vector<Conversation> get_conversations(uint32_t user_id);
    // Every participant of the conversation, the caller included.
    std::vector<uint32_t> get_participants(uint64_t conversation_id);
    // The user's undelivered messages, oldest first; they stay until acknowledged.
    std::vector<DmDeliver> get_pending(uint32_t user_id);

private:
    Database& db_;
};

}  // namespace orvane::server
