// Media transfer records: the download start's published bytes, the upload
// start's optional conversation id, and field order where strings or byte
// fields sit side by side.
#include <gtest/gtest.h>

#include "common/protocol/media_records.h"
#include "tests/support/wire_bytes.h"
#include "tests/support/record_sweep.h"

namespace orvane {
namespace {

using test::Bytes;
using test::from_bytes;
using test::to_bytes;

TEST(MediaRecords, DownloadStartBytes) {
    // Strings are written with a u16 length prefix, as the 0x09 before "image/png" and the 0x05
    // before "a.png" show.
    const std::vector<uint8_t> want = {
        0x07, 0, 0, 0, 0, 0, 0, 0,  // media id
        0x03, 0, 0, 0,              // size
        0x09, 0, 'i', 'm', 'a', 'g', 'e', '/', 'p', 'n', 'g',
        0x05, 0, 'a', '.', 'p', 'n', 'g',
        0x00,
    };
    // The total is 8 + 4 + 11 + 7 + 1 = 31 bytes; this check keeps the literal from silently
    // gaining or losing a byte.
    ASSERT_EQ(want.size(), 31u);
    EXPECT_EQ(to_bytes(MediaDownloadStart{7, 3, "image/png", "a.png", false}), want);
}

TEST(MediaRecords, UploadStartConversationTail) {
    // The head is a name, u32 size 10, a type string, u32 channel 4 and the u8 encrypted flag.
    // What follows is read as the conversation id only when a full 8 bytes remain.
    const auto head = Bytes().str("f.bin").u32(10).str("application/octet-stream").u32(4).u8(1).get();
    struct Case {
        const char* name;
        Bytes tail;
        uint64_t dm_conversation_id;
    } cases[] = {
        {"ends after is_encrypted", Bytes(), 0},
        {"7 bytes are ignored", Bytes().fill(7, 0xFF), 0},
        {"8 bytes are the conversation id", Bytes().u64(0x0102030405060708), 0x0102030405060708},
    };
    // In every case the head fields have to come through unchanged. A short tail of 7 bytes is
    // ignored rather than failing, and the id stays 0.
    for (const auto& c : cases) {
        auto input = head;
        input.insert(input.end(), c.tail.get().begin(), c.tail.get().end());
        MediaUploadStart s;
        ASSERT_TRUE(from_bytes(input, s)) << c.name;
        EXPECT_EQ(s.dm_conversation_id, c.dm_conversation_id) << c.name;
        EXPECT_EQ(s.channel_id, 4u) << c.name;
        EXPECT_TRUE(s.is_encrypted) << c.name;
    }
    MediaUploadStart cut;
    // This frame stops right after the channel, so the required encrypted flag is missing and
    // decoding fails.
    EXPECT_FALSE(from_bytes(Bytes().str("f.bin").u32(10).str("x").u32(4), cut));
}

TEST(MediaRecords, FieldOrder) {
    // The name string is written before the type string. Adjacent strings and byte fields get
    // distinct contents, so a swap would change the bytes.
    const test::Golden cases[] = {
        {"MediaUploadStart (name before type)", to_bytes(MediaUploadStart{"n", 0x11, "t", 0x12, true, 0x13}),
         Bytes().str("n").u32(0x11).str("t").u32(0x12).u8(1).u64(0x13)},
        {"MediaUploadComplete", to_bytes(MediaUploadComplete{0x21, "c", {0xA1}, {0xB1, 0xB2}, "image/webp"}),
         Bytes().u64(0x21).str("c").bytes({0xA1}).bytes({0xB1, 0xB2}).str("image/webp")},
        {"MediaUploadChunk", to_bytes(MediaUploadChunk{0x31, 65536, {1}}), Bytes().u64(0x31).u32(65536).bytes({1})},
        {"MediaUploadAck", to_bytes(MediaUploadAck{true, 0x41, ""}), Bytes().u8(1).u64(0x41).str("")},
        {"MediaDownloadError", to_bytes(MediaDownloadError{0x51, "Media not found"}),
         Bytes().u64(0x51).str("Media not found")},
    };
    // Each written frame is compared to its expected bytes.
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// The server's reading of a chunk: the same fields, the data a view into the
// frame (no copy), and the same bytes written back; a cut frame fails.
TEST(MediaRecords, UploadChunkViewReadsTheDataInPlace) {
    // The chunk is written as a u64 media id, a u32 offset and a u32-length data field, so the
    // data starts 8 + 4 + 4 = 16 bytes into the frame.
    const std::vector<uint8_t> wire = to_bytes(MediaUploadChunk{0x31, 65536, {1, 2, 3}});
    BinaryReader r(wire);
    MediaUploadChunkView view;
    // The view keeps a pointer into `wire`, so `wire` has to outlive `view`.
    ASSERT_TRUE(deserialize(r, view));
    EXPECT_EQ(view.media_id, 0x31u);
    EXPECT_EQ(view.offset, 65536u);
    ASSERT_EQ(view.data.size(), 3u);
    // The data pointer equals wire.data() + 16, which shows the bytes were not copied out of the
    // frame.
    EXPECT_EQ(view.data.data(), wire.data() + 16);
    EXPECT_EQ(to_bytes(view), wire);
    // The reader covers all but the last byte, so the three data bytes promised by the length are
    // not all there.
    BinaryReader cut(wire.data(), wire.size() - 1);
    EXPECT_FALSE(deserialize(cut, view));
}

// Each media record type named here is handed to the shared sweep.
SWEEP_RECORDS(MediaRecordsSweep, MediaUploadStart, MediaUploadAck, MediaUploadChunk, MediaUploadComplete,
              MediaUploadResult, MediaDownloadRequest, MediaDownloadStart, MediaDownloadChunk, MediaDownloadComplete,
              MediaDownloadError, MediaDownloadAck, MediaDeliveredNotify, MediaDownloadCancel)

}  // namespace
}  // namespace orvane
