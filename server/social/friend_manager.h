// Friendships, friend requests and members' end-to-end public keys, and the
// pacing of the online list. Holds the database and that pacer;
// `user_blocks` rows are written by the block requests and only read
// elsewhere.
//
// Rows of `friendships` go one per direction: a pending request is the
// requester's row alone; an accepted friendship is both rows, status 1.
// Operations never throw; failures come back as values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/shared_records.h"
#include "server/core/server_fwd.h"
#include "server/social/online_list.h"

namespace orvane::server {

// `FriendInfo::status` of a friend-list entry. The table row itself only
// knows pending (0) and accepted (1); the list tells the two directions of a
// pending request apart.
enum class FriendStatus : uint8_t {
    Outgoing = 0,  // the listed user was asked
    Incoming = 1,  // the listed user asks
    Friends = 2,
};

inline bool is_friend(const FriendInfo& entry) { return entry.status == static_cast<uint8_t>(FriendStatus::Friends); }

struct FriendActionResult {
    bool success = false;
    uint32_t friend_id = 0;  // the other user on success, 0 otherwise
    std::string error;       // empty on success
};

class FriendManager {
public:
    explicit FriendManager(Database& db) : db_(db) {}
    FriendManager(const FriendManager&) = delete;
    FriendManager& operator=(const FriendManager&) = delete;

    // The id of the user with exactly this name (case-sensitive); 0 when none.
    uint32_t resolve_username(const std::string& username);
    // Whether the accepted row a -> b exists; both rows exist or neither.
    bool are_friends(uint32_t a, uint32_t b);
    // Replaces any earlier key of the user; the bytes are never interpreted.
    bool store_public_key(uint32_t user_id, const std::vector<uint8_t>& key);
    // Empty when the user uploaded none.
    std::vector<uint8_t> get_public_key(uint32_t user_id);

    // A request to the named user; when that user has already asked the
    // sender, this accepts their request instead.
    FriendActionResult send_request(uint32_t sender_id, const std::string& username, const std::string& note);
    // Accepts the pending request from `requester_id`. All or nothing.
    FriendActionResult accept_request(uint32_t accepter_id, uint32_t requester_id);
    // Drops a pending request either way (decline or withdrawal); friends stay.
    // Succeeds also when there was none.
    FriendActionResult decline_request(uint32_t caller_id, uint32_t other_id);
    // Drops every row between the two, whatever its status. All or nothing;
    // succeeds also when there was none.
    FriendActionResult remove_friend(uint32_t caller_id, uint32_t other_id);

    // Accepted friends and outgoing requests from the user's own rows, then
    // incoming requests (see FriendStatus). `online` is left false.
    std::vector<FriendInfo> get_friend_list(uint32_t user_id);

    // When the online list next goes out (online_list.h): the social
    // subsystem's one piece of state that lives as long as the server.
    social::OnlineListPacer online_list_pacer;

private:
    Database& db_;
};

}  // namespace orvane::server
