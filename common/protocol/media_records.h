// Records of block 0x04: chunked upload (start, ack, chunks at increasing
// offsets, completion with optional thumbnail and preview, result) and download
// (request, start, chunks, completion or error, and the acknowledgement of an
// end-to-end encrypted file). Only MediaUploadStart has an optional tail.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/protocol/record_codec.h"

namespace orvane {

// Neither a channel nor a conversation: an upload for server-side use.
struct MediaUploadStart {
    std::string filename;
    uint32_t size = 0;  // bytes announced
    std::string mime_type;
    uint32_t channel_id = 0;  // 0 when none
    bool is_encrypted = false;
    uint64_t dm_conversation_id = 0;  // optional; 0 when none
};
ORVANE_DECLARE_RECORD(MediaUploadStart);

struct MediaUploadAck {
    bool success = false;
    uint64_t media_id = 0;  // the id to send the chunks under
    std::string message;
};
ORVANE_DECLARE_RECORD(MediaUploadAck);

struct MediaUploadChunk {
    uint64_t media_id = 0;
    uint32_t offset = 0;  // must equal the bytes received so far
    std::vector<uint8_t> data;
};
ORVANE_DECLARE_RECORD(MediaUploadChunk);

// A MediaUploadChunk as the server reads it: `data` views the frame it came
// in, so the chunk goes to its file without a copy.
struct MediaUploadChunkView {
    uint64_t media_id = 0;
    uint32_t offset = 0;
    std::span<const uint8_t> data;
};
ORVANE_DECLARE_RECORD(MediaUploadChunkView);

struct MediaUploadComplete {
    uint64_t media_id = 0;
    std::string client_text;  // not used by the server
    std::vector<uint8_t> thumbnail;  // empty when none
    std::vector<uint8_t> preview;    // empty when none
    std::string preview_mime_type;
};
ORVANE_DECLARE_RECORD(MediaUploadComplete);

struct MediaUploadResult {
    bool success = false;
    uint64_t media_id = 0;
    std::string message;
};
ORVANE_DECLARE_RECORD(MediaUploadResult);

struct MediaDownloadRequest {
    uint64_t media_id = 0;
};
ORVANE_DECLARE_RECORD(MediaDownloadRequest);

// Sent once per file, before its first chunk.
struct MediaDownloadStart {
    uint64_t media_id = 0;
    uint32_t size = 0;
    std::string mime_type;
    std::string filename;
    bool is_encrypted = false;
};
ORVANE_DECLARE_RECORD(MediaDownloadStart);

inline constexpr size_t MEDIA_DOWNLOAD_CHUNK_MAX = 65536;

struct MediaDownloadChunk {
    uint64_t media_id = 0;
    uint32_t offset = 0;
    std::vector<uint8_t> data;  // at most MEDIA_DOWNLOAD_CHUNK_MAX bytes
};
ORVANE_DECLARE_RECORD(MediaDownloadChunk);

struct MediaDownloadComplete {
    uint64_t media_id = 0;
};
ORVANE_DECLARE_RECORD(MediaDownloadComplete);

struct MediaDownloadError {
    uint64_t media_id = 0;
    std::string message;
};
ORVANE_DECLARE_RECORD(MediaDownloadError);

// The receiver has the whole encrypted file.
struct MediaDownloadAck {
    uint64_t media_id = 0;
};
ORVANE_DECLARE_RECORD(MediaDownloadAck);

// Every recipient has the encrypted file and the server deleted its copy.
struct MediaDeliveredNotify {
    uint64_t media_id = 0;
};
ORVANE_DECLARE_RECORD(MediaDeliveredNotify);

// Drop every queued download of this file.
struct MediaDownloadCancel {
    uint64_t media_id = 0;
};
ORVANE_DECLARE_RECORD(MediaDownloadCancel);

}  // namespace orvane
