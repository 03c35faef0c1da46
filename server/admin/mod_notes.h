// Moderators' private notes on members. Holds nothing but the database.
#pragma once

#include "server/core/server_fwd.h"

namespace orvane::server {

class ModNotes {
public:
    explicit ModNotes(Database& db) : db_(db) {}
    ModNotes(const ModNotes&) = delete;
    ModNotes& operator=(const ModNotes&) = delete;

private:
    [[maybe_unused]] Database& db_;
};

}  // namespace orvane::server
