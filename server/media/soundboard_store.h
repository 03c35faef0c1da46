// The `soundboard` table: one row per sound, naming the media item that holds
// its audio. Only this file reads or writes the table. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/protocol/soundboard_records.h"
#include "server/core/server_fwd.h"

namespace orvane::server::soundboard {

// Every sound in id order, its duration cut to whole seconds; nothing when
// the statement cannot be prepared.
std::optional<std::vector<SoundboardEntry>> list(Database& db);

struct NewSound {
    std::string name;
    uint64_t media_id = 0;
    std::string emoji_id;
    float duration_sec = 0;
    uint32_t uploaded_by = 0;
    int64_t created_at = 0;  // ms
};
enum class InsertStatus { Stored, NotPrepared, Failed };
struct InsertOutcome {
    InsertStatus status = InsertStatus::Failed;
    uint32_t id = 0;  // the new sound's id when stored
};
InsertOutcome insert(Database& db, const NewSound& sound);

// Each returns false only when its statement cannot be prepared; an unknown
// id changes nothing and still counts as done.
bool remove(Database& db, uint32_t sound_id);
bool set_emoji(Database& db, uint32_t sound_id, const std::string& emoji_id);

bool exists(Database& db, uint32_t sound_id);

}  // namespace orvane::server::soundboard
