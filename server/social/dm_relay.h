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

    // How far one participant has read a conversation.
    struct ReadReceipt {
        uint32_t user_id = 0;
        uint64_t last_read_msg = 0;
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
    // The message's reactions, one entry per emoji (by emoji id), reacting
    // users in row order.
    std::vector<ReactionInfo> get_reactions(uint64_t dm_message_id);
    // Every participant's read position in the conversation, the reader's own
    // included.
    std::vector<ReadReceipt> get_read_receipts(uint64_t conversation_id);

private:
    Database& db_;
};

}  // namespace orvane::server
