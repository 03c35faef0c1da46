// The custom emoji store: the one owner of `custom_emojis`. Main thread only;
// holds nothing but the database it is given.
#pragma once

#include <vector>

#include "common/protocol/profile_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server::media {

// Every custom emoji by name, as the list record carries it ("custom:<name>"
// as its id); none when the statement cannot be prepared.
std::vector<CustomEmojiDescriptor> all_custom_emoji(Database& db);

}  // namespace orvane::server::media
