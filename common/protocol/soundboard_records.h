// Soundboard management and playback, and link previews (message blocks 0x0D
// and 0x0E).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/record_codec.h"

namespace orvane {

struct SoundboardUpload {
    std::string name;
    uint64_t media_id = 0;  // a finished upload holding the audio
    std::string emoji_id;   // optional
};
ORVANE_DECLARE_RECORD(SoundboardUpload);

struct SoundboardUploadResponse {
    bool success = false;
    uint32_t sound_id = 0;
    std::string message;
};
ORVANE_DECLARE_RECORD(SoundboardUploadResponse);

struct SoundboardEntry {
    uint32_t id = 0;
    std::string name;
    uint64_t media_id = 0;
    float duration_sec = 0;  // the server sends whole seconds
    std::string emoji_id;    // optional
};
ORVANE_DECLARE_RECORD(SoundboardEntry);

struct SoundboardListResponse {
    std::vector<SoundboardEntry> sounds;  // ordered by id
};
ORVANE_DECLARE_RECORD(SoundboardListResponse);

// Relayed both ways; the server overwrites `user_id` with the real player.
struct SoundboardPlay {
    uint32_t sound_id = 0;
    uint32_t user_id = 0;
};
ORVANE_DECLARE_RECORD(SoundboardPlay);

struct SoundboardDelete {
    uint32_t sound_id = 0;
};
ORVANE_DECLARE_RECORD(SoundboardDelete);

struct SoundboardDeleteResponse {
    bool success = false;
    std::string message;
};
ORVANE_DECLARE_RECORD(SoundboardDeleteResponse);

struct SoundboardUpdate {
    uint32_t sound_id = 0;
    std::string emoji_id;
};
ORVANE_DECLARE_RECORD(SoundboardUpdate);

struct LinkPreviewRequest {
    uint64_t message_id = 0;  // echoed in the answer
    uint32_t channel_id = 0;  // echoed in the answer
    std::string url;
};
ORVANE_DECLARE_RECORD(LinkPreviewRequest);

struct LinkPreviewData {
    std::string url;
    std::string title;
    std::string description;
    std::string image_url;
    std::string site_name;
    std::vector<uint8_t> image_data;  // empty when none
};
ORVANE_DECLARE_RECORD(LinkPreviewData);

struct LinkPreviewResponse {
    uint64_t message_id = 0;
    uint32_t channel_id = 0;
    LinkPreviewData preview;
    bool ok = false;  // false for a failed fetch or a full fetch queue
};
ORVANE_DECLARE_RECORD(LinkPreviewResponse);

}  // namespace orvane
