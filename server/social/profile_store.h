// The profile columns of `users`: flair, avatar, banner (with its revision)
// and bio. The rest of the row belongs to auth/account_store; the online
// list's read here also takes presence and status text, which only the
// account store writes. Readers never report a database failure (a statement
// that cannot be prepared reads as no rows); writers say whether their
// statement ran, not whether a row changed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/protocol/p2p_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server::social {

// How a write went; the bio answer tells an unprepared statement apart.
enum class WriteOutcome { Ran, Failed, NotPrepared };

// One entry per existing user among `ids`, in database order, with one
// uncached IN statement. A corrupt stored flair reads as an empty one; every
// entry's user_id is the row's and its params[kFlairBannerRevision] the
// owner's banner revision.
std::vector<UserFlair> load_user_flairs(Database& db, std::span<const uint32_t> ids);
// Stores `flair` as its wire bytes in its owner's row (flair.user_id).
WriteOutcome store_user_flair(Database& db, const UserFlair& flair);

// What the online list shows of a member beside the name.
struct ListedProfile {
    bool has_avatar = false;
    std::string bio;
    uint8_t presence = 0;
    std::string status_text;
};
// By user id, for each existing user among `ids` (which may repeat), with one
// uncached IN statement and the account store's presence read; NULL columns
// read as empty or 0.
std::unordered_map<uint32_t, ListedProfile> listed_profiles(Database& db, std::span<const uint64_t> ids);

enum class ProfileImage { Avatar, Banner };

// The stored bytes; empty when none, for an unknown user, or on failure.
std::vector<uint8_t> read_profile_image(Database& db, ProfileImage kind, uint32_t user_id);
// Empty `image` removes the stored one. A stored banner raises the banner
// revision by one; removing it sets the revision back to 0.
WriteOutcome store_profile_image(Database& db, ProfileImage kind, uint32_t user_id, const std::vector<uint8_t>& image);

WriteOutcome store_bio(Database& db, uint32_t user_id, std::string_view bio);

}  // namespace orvane::server::social
