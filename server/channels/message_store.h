// The channel message store: history, edits, deletions, search and the rest
// of the stored channel messages. Holds nothing but the database.
#pragma once

namespace orvane::server {

class Database;

class MessageStore {
public:
    explicit MessageStore(Database& db) : db_(db) {}
    MessageStore(const MessageStore&) = delete;
    MessageStore& operator=(const MessageStore&) = delete;

private:
    [[maybe_unused]] Database& db_;
};

}  // namespace orvane::server
