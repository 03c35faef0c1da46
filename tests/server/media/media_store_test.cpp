// The media store against a real database file and media folder: the
// whitelist, the upload sequence, stored names, previews, removal, delivery
// tracking of encrypted files, cancellation and failed writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "server/media/media_store.h"
#include "tests/support/test_database.h"

namespace orvane::server::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Mode = ServerConfig::FileWhitelistMode;

// Content for the image/png cases. It differs from jpeg(), so either one can be declared as the
// other's type to show a mismatch.
const Bytes PNG = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};

// A JPEG with an APP1 segment of `exif` bytes (none when 0).
Bytes jpeg(size_t exif = 0) {
    // Every variant shares this start and the scan appended below, so jpeg() and jpeg(n) differ
    // only in the APP1 segment.
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F'};
    if (exif > 0) {
        // The two length bytes hold exif + 2, high byte first. For exif = 40 that gives 0 and 42;
        // the casts keep only the low eight bits of each.
        const Bytes app1 = {0xFF, 0xE1, static_cast<uint8_t>((exif + 2) >> 8), static_cast<uint8_t>(exif + 2)};
        b.insert(b.end(), app1.begin(), app1.end());
        b.insert(b.end(), exif, 'E');
    }
    // The scan follows any metadata, so after stripping jpeg(40) the bytes equal jpeg() exactly.
    const Bytes scan = {0xFF, 0xDA, 0x00, 0x02, 0x11, 0x22, 0x33, 0xFF, 0xD9};
    b.insert(b.end(), scan.begin(), scan.end());
    return b;
}

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Reads the whole file. A file that cannot be opened yields an empty vector, so comparisons
// against content fail rather than throw.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link to /dev/full counts as present and a
    // removed link as gone, whatever its target.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Each test gets a fresh database and media folder. Users 1 to 5 are inserted so any uploader id
// used below names an existing user.
class MediaStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tdb.ready());
        for (int id = 1; id <= 5; ++id)
            exec("INSERT INTO users (id, username, password_hash, created_at) VALUES (" + std::to_string(id) +
                 ", 'user" + std::to_string(id) + "', 'x', 0)");
    }

    void exec(const std::string& sql) { ASSERT_TRUE(db().execute(sql.c_str())) << sql; }
    Database& db() { return tdb.db(); }
    // Used by next_id, which treats a negative result as no row.
    int64_t num(const std::string& sql) { return scalar(db(), sql); }
    int64_t column(const char* name, uint64_t id) {
        return num("SELECT " + std::string(name) + " FROM media WHERE id = " + std::to_string(id));
    }
    int64_t rows(uint64_t id) { return num("SELECT COUNT(*) FROM media WHERE id = " + std::to_string(id)); }
    // The folder plus the stored name, or an empty string for an unknown id.
    std::string path_of(uint64_t id) { return store.get_full_path(id); }

    // Tests override only the fields they need with designated initializers. The content's size is
    // what begin announces.
    struct Upload {
        uint32_t user = 1;
        std::string name = "a.bin";
        Bytes content;
        std::string mime = "application/octet-stream";
        bool encrypted = false;
        uint32_t channel = 0;
    };
    // Announces the size but writes nothing, so the upload stays in progress until written or
    // cancelled. The DM conversation is always 0.
    MediaStore::UploadOutcome begin(const Upload& u) {
        return store.begin_upload(u.user, u.channel, u.name, static_cast<uint32_t>(u.content.size()), u.mime,
                                  u.encrypted, 0);
    }
    // Starts, sends everything in one chunk and finalises.
    MediaStore::UploadOutcome upload(const Upload& u, bool defer_strip = false) {
        const MediaStore::UploadOutcome started = begin(u);
        if (!started.ok) return started;
        EXPECT_TRUE(store.write_chunk(started.media_id, 0, u.content.data(), u.content.size()));
        // With defer_strip true a plain JPEG is stored as sent and its path returned, so the
        // caller can strip it.
        return store.finalize_upload(started.media_id, defer_strip);
    }
    // The id the next row will get.
    uint64_t next_id() {
        // SQLite's AUTOINCREMENT leaves no 'media' row in sqlite_sequence until the first insert.
        // That case reads as negative, so the first id is predicted as 1.
        const int64_t seq = num("SELECT seq FROM sqlite_sequence WHERE name = 'media'");
        return seq < 0 ? 1 : static_cast<uint64_t>(seq) + 1;
    }

    // Members initialise in declaration order, so the database and its folder exist before dir and
    // store are built from them.
    TestDatabase tdb;
    const std::string dir = tdb.dir().file("media");
    MediaStore store{tdb.db(), dir};
};

// The whitelist applies only to unencrypted uploads. Both the extension and the custom list
// entries compare without case. A name with no extension, or one ending in a dot, has no type to
// allow.
TEST_F(MediaStoreTest, WhitelistDecidesPlainUploadsOnly) {
    struct Case {
        Mode mode;
        std::vector<std::string> custom;
        std::string name;
        bool encrypted;
        bool allowed;
    };
    const Case cases[] = {
        {Mode::All, {}, "run.exe", false, true},
        {Mode::All, {}, "README", false, true},
        {Mode::Safe, {}, "report.PDF", false, true},
        {Mode::Safe, {}, "archive.tar.gz", false, true},
        {Mode::Safe, {}, "README", false, false},
        {Mode::Safe, {}, "run.exe", false, false},
        {Mode::Safe, {}, "run.exe", true, true},
        {Mode::Safe, {}, "photo.jpeg.", false, false},
        {Mode::Custom, {".png"}, "shot.PNG", false, true},
        {Mode::Custom, {".png"}, "report.pdf", false, false},
        {Mode::Custom, {".png"}, "png", false, false},
        {Mode::Custom, {".PNG"}, "shot.png", false, true},
        {Mode::Custom, {}, "x.png", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " mode " + std::to_string(static_cast<int>(c.mode)) + (c.encrypted ? " encrypted" : ""));
        // With a 100 MB limit, the four-byte announced size is never the reason for a refusal.
        store.set_whitelist(c.mode, c.custom, 100);
        const int64_t before = num("SELECT COUNT(*) FROM media");
        const auto out = begin({.name = c.name, .content = bytes("data"), .encrypted = c.encrypted});
        EXPECT_EQ(out.ok, c.allowed);
        if (c.allowed) {
            // Every case uploads as user 1, so each accepted upload is cancelled to stay under the
            // limit of four in progress.
            store.cancel_all_uploads();
        } else {
            EXPECT_EQ(out.error, "File type not allowed by server whitelist");
            EXPECT_EQ(out.media_id, 0u);
            // A refusal must insert no row, so the count stays as before.
            EXPECT_EQ(num("SELECT COUNT(*) FROM media"), before);
        }
    }
}

// The limit is limit_mb × 1048576. For 4096 MB that is 2^32, which wraps to 0 in 32 bits and would
// refuse everything; in 64 bits the largest uint32 size, 4294967295, fits. At 100 MB the limit is
// 104857600, so one byte more is refused, encrypted or not.
TEST_F(MediaStoreTest, SizeLimitIsComputedInSixtyFourBits) {
    struct Case {
        uint32_t limit_mb;
        uint32_t size;
        bool encrypted;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {100, 104857600, false, ""},
        {100, 104857601, false, "File too large (max 100MB)"},
        {100, 104857601, true, "File too large (max 100MB)"},
        {1, 1048577, false, "File too large (max 1MB)"},
        {4096, 4294967295u, false, ""},  // 4096 MB is 2^32 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit_mb) + " MB, " + std::to_string(c.size) + " bytes");
        store.set_whitelist(Mode::Safe, {}, c.limit_mb);
        const auto out = store.begin_upload(1, 0, "big.zip", c.size, "application/zip", c.encrypted, 0);
        EXPECT_EQ(out.ok, c.error.empty());
        EXPECT_EQ(out.error, c.error);
        store.cancel_all_uploads();
    }
    // Accepted and refused cases alike leave no row behind.
    EXPECT_EQ(num("SELECT COUNT(*) FROM media"), 0);
}

TEST_F(MediaStoreTest, AUserHasAtMostFourUploadsInProgress) {
    std::vector<uint64_t> ids;
    for (int i = 0; i < 4; ++i) {
        const auto out = begin({.user = 1, .content = bytes("x")});
        ASSERT_TRUE(out.ok);
        ids.push_back(out.media_id);
    }
    const auto fifth = begin({.user = 1, .content = bytes("x")});
    EXPECT_FALSE(fifth.ok);
    EXPECT_EQ(fifth.error, "Too many uploads in progress. Wait for one to finish.");
    EXPECT_TRUE(begin({.user = 2, .content = bytes("x")}).ok);  // the limit is per user

    // Finalizing with no bytes written fails on size and ends that upload, freeing one of user 1's
    // four slots.
    EXPECT_FALSE(store.finalize_upload(ids[0], false).ok);  // ends it, as a size mismatch
    EXPECT_TRUE(begin({.user = 1, .content = bytes("x")}).ok);
}

// A chunk is taken only if its offset equals the bytes already written and offset + length stays
// within the announced size. Only the uploader sees the upload as theirs.
TEST_F(MediaStoreTest, ChunksArriveStrictlyInOrderWithinTheAnnouncedSize) {
    const Bytes content = bytes("0123456789");
    const auto started = begin({.user = 3, .content = content});
    ASSERT_TRUE(started.ok);
    const uint64_t id = started.media_id;
    EXPECT_TRUE(store.is_uploader(id, 3));
    EXPECT_FALSE(store.is_uploader(id, 4));
    // Only one upload exists, so id + 1 names none.
    EXPECT_FALSE(store.is_uploader(id + 1, 3));

    struct Chunk {
        uint64_t id;
        uint32_t offset;
        size_t from, length;  // into content
        bool accepted;
    };
    // Refused chunks carry these bytes, so any wrongly written chunk would spoil the final
    // comparison with content.
    const uint8_t junk[16] = {'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X'};
    // After the six-byte chunk the next offset must be 6. Offset 3 overlaps; 6 + 5 = 11 exceeds
    // 10; 6 + 4 = 10 fills the file; any chunk at 10 is past the end.
    const Chunk chunks[] = {
        {id, 1, 0, 3, false},       // a gap
        {id, 0, 0, 11, false},      // runs past the size
        {id + 1, 0, 0, 3, false},   // no such upload
        {id, 0, 0, 6, true},
        {id, 3, 3, 3, false},       // overlaps
        {id, 6, 6, 5, false},       // one byte too many
        {id, 6, 6, 0, true},        // zero length: accepted, nothing written
        {id, 6, 6, 4, true},
        {id, 10, 0, 1, false},      // the file is complete
    };
    for (const Chunk& c : chunks) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " length " + std::to_string(c.length));
        const uint8_t* data = c.accepted ? content.data() + c.from : junk;
        EXPECT_EQ(store.write_chunk(c.id, c.offset, data, c.length), c.accepted);
    }
    // The accepted chunks wrote bytes 0 to 5 and then 6 to 9, so the file equals content.
    const auto done = store.finalize_upload(id, false);
    ASSERT_TRUE(done.ok) << done.error;
    EXPECT_EQ(read_file(path_of(id)), content);
    EXPECT_FALSE(store.is_uploader(id, 3));
    // Finalizing ends the upload, so a second call finds nothing.
    EXPECT_EQ(store.finalize_upload(id, false).error, "Upload not found");
}

// Only 4 of the 10 announced bytes arrive.
TEST_F(MediaStoreTest, AShortUploadLeavesNeitherFileNorRow) {
    const auto started = begin({.content = bytes("0123456789")});
    ASSERT_TRUE(started.ok);
    const std::string path = path_of(started.media_id);
    ASSERT_TRUE(store.write_chunk(started.media_id, 0, bytes("0123").data(), 4));
    // The file exists from the first chunk on. It must be gone after the failed finalize.
    ASSERT_TRUE(exists(path));

    const auto out = store.finalize_upload(started.media_id, false);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, "Size mismatch");
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(rows(started.media_id), 0);
    EXPECT_FALSE(store.is_uploader(started.media_id, 1));
}

// PNG, JPEG (as image/jpeg or image/jpg) and GIF content is checked against the declared type,
// with the type compared without case. GIF takes versions 87a and 89a only. Other types, and any
// encrypted upload, are stored unread.
TEST_F(MediaStoreTest, ImageContentMustMatchItsDeclaredType) {
    struct Case {
        std::string mime;
        Bytes content;
        bool encrypted;
        bool ok;
    };
    const Case cases[] = {
        {"image/png", PNG, false, true},
        {"IMAGE/PNG", PNG, false, true},
        {"image/png", jpeg(), false, false},
        {"image/jpeg", jpeg(), false, true},
        {"image/jpg", jpeg(), false, true},
        {"image/jpeg", PNG, false, false},
        {"image/jpeg", {0xFF, 0xD8, 0xFF}, false, false},  // shorter than any tested header
        {"image/gif", bytes("GIF89a-----"), false, true},
        {"image/gif", bytes("GIF87a-----"), false, true},
        {"image/gif", bytes("GIF88a-----"), false, false},
        {"image/gif", bytes("GIF89b-----"), false, false},
        {"image/webp", bytes("anything at all"), false, true},
        {"application/pdf", jpeg(), false, true},
        {"image/png", jpeg(), true, true},  // ciphertext is never read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mime + (c.encrypted ? " encrypted" : ""));
        // The id is predicted before the upload, so a refused one can still be looked up by id.
        const uint64_t id = next_id();
        const auto out = upload({.name = "pic.bin", .content = c.content, .mime = c.mime, .encrypted = c.encrypted});
        EXPECT_EQ(out.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(out.media_id, id);
            EXPECT_EQ(read_file(path_of(id)), c.content);
        } else {
            EXPECT_EQ(out.error, "File content does not match its type");
            EXPECT_EQ(rows(id), 0);
            // A refused upload leaves nothing under its generated name.
            EXPECT_FALSE(exists(dir + "/" + MediaStore::generate_path(id, "pic.bin")));
        }
    }
}

// An unencrypted JPEG is stripped at finalize, which rewrites both the file and size_bytes. With
// deferral the file is left as sent and its path handed back. An encrypted one is never stripped,
// with or without deferral.
TEST_F(MediaStoreTest, JpegMetadataIsStrippedNowOrHandedBack) {
    const Bytes photo = jpeg(40);
    const Bytes stripped = jpeg();

    const auto now = upload({.name = "photo.JPEG", .content = photo, .mime = "image/jpeg"}, false);
    ASSERT_TRUE(now.ok) << now.error;
    EXPECT_TRUE(now.strip_path.empty());
    EXPECT_EQ(read_file(path_of(now.media_id)), stripped);
    // size_bytes records the stripped length, not the announced one.
    EXPECT_EQ(column("size_bytes", now.media_id), static_cast<int64_t>(stripped.size()));

    const auto later = upload({.name = "photo.jpg", .content = photo, .mime = "image/jpeg"}, true);
    ASSERT_TRUE(later.ok) << later.error;
    EXPECT_EQ(later.strip_path, path_of(later.media_id));
    EXPECT_EQ(read_file(later.strip_path), photo);  // the caller strips it

    for (bool defer : {false, true}) {
        const auto sealed =
            upload({.name = "photo.jpg", .content = photo, .mime = "image/jpeg", .encrypted = true}, defer);
        ASSERT_TRUE(sealed.ok) << sealed.error;
        EXPECT_TRUE(sealed.is_encrypted);
        EXPECT_TRUE(sealed.strip_path.empty());
        EXPECT_EQ(read_file(path_of(sealed.media_id)), photo);
        EXPECT_EQ(column("size_bytes", sealed.media_id), static_cast<int64_t>(photo.size()));
    }
}

// The stored name is the id, an underscore, then the name with only ASCII letters, digits, '.',
// '-' and '_' kept; an empty result becomes "file". In the long case, 3 + 248 + 4 = 255 bytes.
TEST_F(MediaStoreTest, StoredNamesKeepOnlySafeBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {"my photo (1).JPG", "42_myphoto1.JPG"},
        {"\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE", "42_file"},  // non-ASCII letters only
        {"../x", "42_..x"},
        {"..", "42_.."},
        {"/etc/passwd", "42_etcpasswd"},
        {std::string("a\0b\\c", 5), "42_abc"},
        {"", "42_file"},
        {"keep-this_name.tar.gz", "42_keep-this_name.tar.gz"},
        // Cut from the front to the file system's 255 bytes, the type kept.
        {std::string(300, 'n') + ".txt", "42_" + std::string(248, 'n') + ".txt"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(MediaStore::generate_path(42, name), expected) << name;

    // An upload named to climb out lands inside the folder all the same.
    const auto out = upload({.name = "../escape.txt", .content = bytes("x")});
    ASSERT_TRUE(out.ok);
    // Dropping the slash keeps the stored name a single component inside dir.
    EXPECT_EQ(path_of(out.media_id), dir + "/" + std::to_string(out.media_id) + "_..escape.txt");
    EXPECT_FALSE(exists(tdb.dir().file("escape.txt")));
}

// Creating the file happens at begin_upload. When it fails, the row just inserted is deleted
// again.
TEST_F(MediaStoreTest, AFileTheFileSystemRefusesRemovesTheRow) {
    const uint64_t id = next_id();
    // A folder where the file would go: refused even to root.
    const std::string blocker = dir + "/" + MediaStore::generate_path(id, "x.txt");
    ASSERT_TRUE(std::filesystem::create_directory(blocker));
    const auto out = begin({.name = "x.txt", .content = bytes("x")});
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, "Failed to create file");
    EXPECT_EQ(rows(id), 0);
    // Only the blocking folder remains in dir.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

// A preview takes the item's uploader and channel. It is named preview.png for exactly "image/png"
// and preview.jpg otherwise, so "IMAGE/PNG" gets preview.jpg. The link is kept both ways, and each
// new preview replaces preview_id on the item.
TEST_F(MediaStoreTest, PreviewsAreRowsOfTheirOwnLinkedToTheItem) {
    const auto item = upload({.user = 2, .name = "shot.png", .content = PNG, .mime = "image/png", .channel = 7});
    ASSERT_TRUE(item.ok);
    const Bytes image = jpeg();
    struct Case {
        std::string mime, name;
    };
    for (const Case& c : {Case{"image/png", "preview.png"}, Case{"image/jpeg", "preview.jpg"},
                          Case{"IMAGE/PNG", "preview.jpg"}}) {
        SCOPED_TRACE(c.mime);
        const uint64_t preview = store.store_preview(item.media_id, image, c.mime);
        ASSERT_NE(preview, 0u);
        const auto info = store.get_media_info(preview);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->filename, c.name);
        EXPECT_EQ(info->mime_type, c.mime);
        EXPECT_EQ(info->stored_path, std::to_string(preview) + "_" + c.name);
        EXPECT_EQ(info->size, image.size());
        EXPECT_EQ(info->channel_id, 7u);
        EXPECT_EQ(store.get_uploader_id(preview), 2u);
        EXPECT_EQ(column("preview_of", preview), static_cast<int64_t>(item.media_id));
        EXPECT_EQ(column("preview_id", item.media_id), static_cast<int64_t>(preview));
        EXPECT_EQ(read_file(path_of(preview)), image);
    }
    // Without an item row no preview is stored.
    EXPECT_EQ(store.store_preview(999, image, "image/png"), 0u);
    EXPECT_EQ(num("SELECT COUNT(*) FROM media WHERE preview_of = 999"), 0);
}

TEST_F(MediaStoreTest, ReadsOfOneItem) {
    // An encrypted note in DM conversation 88 with no channel.
    const auto out = store.begin_upload(4, 0, "note.txt", 3, "text/plain", true, 88);
    ASSERT_TRUE(out.ok);
    ASSERT_TRUE(store.write_chunk(out.media_id, 0, bytes("abc").data(), 3));
    ASSERT_TRUE(store.finalize_upload(out.media_id, false).ok);

    const auto info = store.get_media_info(out.media_id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->stored_path, std::to_string(out.media_id) + "_note.txt");
    EXPECT_EQ(info->mime_type, "text/plain");
    EXPECT_EQ(info->filename, "note.txt");
    EXPECT_EQ(info->size, 3u);
    EXPECT_TRUE(info->is_encrypted);
    EXPECT_EQ(info->channel_id, 0u);
    EXPECT_EQ(info->dm_conversation_id, 88u);
    EXPECT_FALSE(info->purged);
    EXPECT_EQ(store.get_uploader_id(out.media_id), 4u);
    EXPECT_EQ(path_of(out.media_id), dir + "/" + info->stored_path);

    // The file grew behind the row's back: the size follows the file.
    std::ofstream(path_of(out.media_id), std::ios::app) << "defg";
    // refresh_size re-reads the file, so the three bytes written plus four appended give 7.
    store.refresh_size(out.media_id);
    EXPECT_EQ(store.get_media_info(out.media_id)->size, 7u);

    EXPECT_FALSE(store.get_media_info(999));
    EXPECT_EQ(store.get_full_path(999), "");
    EXPECT_EQ(store.get_uploader_id(999), 0u);
    store.refresh_size(999);  // no row: nothing happens
}

// Removal deletes the item's file and its preview's file, marks both rows purged, clears the
// thumbnail and drops the item from the GIF library, yet keeps both rows.
TEST_F(MediaStoreTest, RemovingAFilePurgesItAndItsPreviewAndKeepsTheRows) {
    const auto item = upload({.name = "cat.png", .content = PNG, .mime = "image/png", .channel = 7});
    ASSERT_TRUE(item.ok);
    const uint64_t preview = store.store_preview(item.media_id, PNG, "image/png");
    ASSERT_NE(preview, 0u);
    const std::string id = std::to_string(item.media_id);
    // Set directly so that its clearing on removal can be seen.
    exec("UPDATE media SET thumbnail = x'0102' WHERE id = " + id);
    exec("INSERT INTO gif_library (media_id, filename) VALUES (" + id + ", 'cat.png')");
    const std::string item_path = path_of(item.media_id), preview_path = path_of(preview);

    testing::internal::CaptureStdout();
    EXPECT_TRUE(store.remove_file(item.media_id));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[Media] Removed file: id=" + id + " (cat.png)\n"), std::string::npos) << log;

    EXPECT_FALSE(exists(item_path));
    EXPECT_FALSE(exists(preview_path));
    EXPECT_EQ(column("purged", item.media_id), 1);
    EXPECT_EQ(column("purged", preview), 1);
    EXPECT_EQ(num("SELECT thumbnail IS NULL FROM media WHERE id = " + id), 1);
    EXPECT_EQ(num("SELECT COUNT(*) FROM gif_library"), 0);
    EXPECT_EQ(rows(item.media_id) + rows(preview), 2);
    EXPECT_TRUE(store.get_media_info(item.media_id)->purged);

    // A file already purged is not removed again; an unknown id is refused too.
    EXPECT_FALSE(store.remove_file(item.media_id));
    EXPECT_FALSE(store.remove_file(999));
}

// For encrypted files the listed recipients are counted in pending_downloads. ack_download returns
// true only for the acknowledgement that brings the count to 0, which deletes the file and marks
// the row purged. Acks from unlisted or already counted recipients return false.
TEST_F(MediaStoreTest, TheLastAcknowledgementPurgesAnEncryptedFile) {
    const auto sealed = upload({.user = 1, .name = "secret.bin", .content = bytes("cipher"), .encrypted = true});
    const auto plain = upload({.user = 1, .name = "plain.bin", .content = bytes("plain")});
    ASSERT_TRUE(sealed.ok && plain.ok);
    const uint64_t id = sealed.media_id;
    const std::string path = path_of(id);

    store.set_pending_recipients(id, {5});
    store.set_pending_recipients(id, {2, 3, 4, 3});  // replaces the list; a repeat counts once
    // The second list replaces the first, and {2, 3, 4, 3} holds three distinct users.
    EXPECT_EQ(column("pending_downloads", id), 3);
    EXPECT_EQ(num("SELECT COUNT(*) FROM media_pending_recipients WHERE media_id = " + std::to_string(id)), 3);

    EXPECT_FALSE(store.ack_download(id, 5));  // no longer listed
    EXPECT_FALSE(store.ack_download(id, 2));
    EXPECT_FALSE(store.ack_download(id, 2));  // once only
    EXPECT_FALSE(store.ack_download(id, 3));
    // Two of the three listed recipients have acknowledged, leaving 1.
    EXPECT_EQ(column("pending_downloads", id), 1);
    EXPECT_TRUE(exists(path));

    testing::internal::CaptureStdout();
    EXPECT_TRUE(store.ack_download(id, 4));
    const std::string log = testing::internal::GetCapturedStdout();
    // The log gives the stored name in parentheses, not the uploaded one.
    EXPECT_EQ(log, "[Media] Purged encrypted file: id=" + std::to_string(id) + " (" + std::to_string(id) +
                       "_secret.bin)\n");
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(column("purged", id), 1);
    EXPECT_EQ(column("pending_downloads", id), 0);
    EXPECT_FALSE(store.ack_download(id, 4));

    store.set_pending_recipients(plain.media_id, {2});
    // A plain file takes a recipient list, but acknowledging it never purges.
    EXPECT_FALSE(store.ack_download(plain.media_id, 2));  // only encrypted files are tracked
    EXPECT_FALSE(store.ack_download(999, 2));
}

// Cancelling one user's uploads logs the reason "disconnected" and removes each of that user's
// files and rows, whether or not any chunk arrived. Other users' uploads stay.
TEST_F(MediaStoreTest, CancellationsRemoveTheFileAndTheRow) {
    const auto a1 = begin({.user = 1, .content = bytes("abc")});
    const auto a2 = begin({.user = 1, .content = bytes("abc")});
    const auto b = begin({.user = 2, .content = bytes("abc")});
    ASSERT_TRUE(a1.ok && a2.ok && b.ok);
    ASSERT_TRUE(store.write_chunk(a1.media_id, 0, bytes("a").data(), 1));
    const std::string a1_path = path_of(a1.media_id), b_path = path_of(b.media_id);
    // Staleness is measured from the upload's uploaded_at.
    const int64_t started = column("uploaded_at", b.media_id);

    testing::internal::CaptureStdout();
    store.cancel_uploads_for_user(1);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[Media] Cancelled upload " + std::to_string(a1.media_id) + " for user 1 (disconnected)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(rows(a1.media_id) + rows(a2.media_id), 0);
    EXPECT_FALSE(exists(a1_path));
    // A cancelled upload takes no further chunks.
    EXPECT_FALSE(store.write_chunk(a1.media_id, 1, bytes("b").data(), 1));
    EXPECT_TRUE(store.is_uploader(b.media_id, 2));

    // Idle means strictly longer than the limit.
    store.cancel_stale_uploads(300000, started + 300000);
    EXPECT_TRUE(store.is_uploader(b.media_id, 2));
    testing::internal::CaptureStdout();
    store.cancel_stale_uploads(300000, started + 300001);
    log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, "[Media] Cancelled upload " + std::to_string(b.media_id) + " for user 2 (idle)\n");
    EXPECT_FALSE(store.is_uploader(b.media_id, 2));
    EXPECT_EQ(rows(b.media_id), 0);
    EXPECT_FALSE(exists(b_path));
    // Every upload created a file at begin, and all three have now been removed.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// A full disk, seen at the chunk (a write larger than the stream's buffer goes
// straight to the file) or only when the file is closed (a small one).
TEST_F(MediaStoreTest, AFailedWriteFailsTheUploadInsteadOfStoringItShort) {
    // A large chunk fails at write_chunk; a small one is accepted and fails when finalize closes
    // the file. Either way one error is logged and the upload is not stored short.
    struct Case {
        size_t size;
        bool chunk_accepted;
    };
    for (const Case& c : {Case{65536, false}, Case{10, true}}) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes");
        const uint64_t id = next_id();
        const std::string path = dir + "/" + MediaStore::generate_path(id, "big.bin");
        // The link sits at the predicted stored path, so begin_upload opens it and every write
        // reaches the full device.
        std::filesystem::create_symlink("/dev/full", path);

        const Bytes content(c.size, 'z');
        const auto started = begin({.name = "big.bin", .content = content});
        ASSERT_TRUE(started.ok);
        ASSERT_EQ(started.media_id, id);
        testing::internal::CaptureStderr();
        EXPECT_EQ(store.write_chunk(id, 0, content.data(), content.size()), c.chunk_accepted);
        const auto out = store.finalize_upload(id, false);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log, "[Media] Write failed for upload " + std::to_string(id) + " (" + path + ")\n");
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.error, "Size mismatch");
        EXPECT_EQ(rows(id), 0);
        // Cleanup unlinks the path and leaves the device untouched.
        EXPECT_FALSE(exists(path));  // the link, not the device
        EXPECT_TRUE(exists("/dev/full"));
    }
}

// When the preview file cannot be written, store_preview returns 0, deletes its row and file, and
// leaves the item without a preview link.
TEST_F(MediaStoreTest, APreviewThatCannotBeWrittenLeavesNothing) {
    const auto item = upload({.name = "shot.png", .content = PNG, .mime = "image/png", .channel = 7});
    ASSERT_TRUE(item.ok);
    const uint64_t id = next_id();
    const std::string path = dir + "/" + MediaStore::generate_path(id, "preview.png");
    std::filesystem::create_symlink("/dev/full", path);

    EXPECT_EQ(store.store_preview(item.media_id, PNG, "image/png"), 0u);
    EXPECT_EQ(rows(id), 0);
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(column("preview_id", item.media_id), 0);
}

}  // namespace
}  // namespace orvane::server::test
