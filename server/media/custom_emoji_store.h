// The custom emoji store: the one owner of `custom_emojis`. Main thread only;
// holds nothing but the database it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/protocol/profile_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server::media {

// Every custom emoji by name (byte order), as the list record carries it
// ("custom:<name>" as its id); nullopt when the statement cannot be prepared.
std::optional<std::vector<CustomEmojiDescriptor>> all_custom_emoji(Database& db);

// What the list record of the whole set would hold: rows, and payload bytes
// of their descriptors. Nullopt when it cannot be read.
struct EmojiSetSize {
    uint64_t rows = 0;
    uint64_t bytes = 0;
};
std::optional<EmojiSetSize> custom_emoji_set_size(Database& db);

enum class EmojiInsert {
    Stored,
    NotPrepared,
    Refused,  // the name is taken, the image empty, or the write failed
};
// A new emoji; an existing name keeps its image.
EmojiInsert insert_custom_emoji(Database& db, std::string_view name, const std::vector<uint8_t>& image,
                                uint32_t uploader_id, int64_t created_at_ms);

// Deletes the emoji named exactly `name`; a name without a row deletes
// nothing. False only when the statement cannot be prepared or run.
bool delete_custom_emoji(Database& db, std::string_view name);

}  // namespace orvane::server::media
