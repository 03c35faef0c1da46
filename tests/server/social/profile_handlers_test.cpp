// Avatars, banners and bios over real loopback sessions: the limits and the
// format check, metadata stripping, removal, the banner revision, and what
// every session is told.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/jpeg_exif.h"
#include "common/protocol/p2p_records.h"
#include "common/protocol/presence_records.h"
#include "common/protocol/profile_records.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/core/rate_limiter.h"
#include "tests/server/social/social_live.h"
#include "tests/support/wire_bytes.h"

namespace orvane::server::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Handler = void (OrvaneServer::*)(ClientSession&, BinaryReader&);

// Takes the left side by value and appends the right, so each use yields a new vector; the JPEG
// constants below are chained with it from left to right.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// `size` bytes that begin with `signature`.
Bytes image(const Bytes& signature, size_t size) {
    // The bytes after the signature are filled with 0x5A. Every size used here is at least the
    // signature's length, so the signature always survives the resize.
    Bytes b = signature;
    b.resize(size, 0x5A);
    return b;
}

const Bytes PNG = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// A marker segment of `payload` bytes after its length field.
Bytes segment(uint8_t marker, const std::string& payload) {
    // The length field counts its own two bytes plus the payload and is written high byte first.
    // For example, a 14-byte payload gives 16, written as 0x00 0x10.
    const size_t length = payload.size() + 2;
    return Bytes{0xFF, marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)} +
           Bytes(payload.begin(), payload.end());
}

const Bytes SOI = {0xFF, 0xD8};
// Each payload is built with an explicit length because it holds zero bytes, and a string built
// from the bare literal would end at the first of them.
const Bytes APP0 = segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
const Bytes EXIF = segment(0xE1, std::string("Exif\0\0MM\0\x2a\0\0\0\x08GPS 51.5N 0.1W", 28));
const Bytes IPTC = segment(0xED, std::string("Photoshop 3.0\0" "8BIM\4\4\0\0\0\0\0\x0c" "by-line", 33));
const Bytes DQT = segment(0xDB, std::string(65, '\x10'));
const Bytes SCAN = segment(0xDA, std::string("\1\1\0\0\x3f\0", 6)) + Bytes{0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD9};
// PHOTO_CLEAN is PHOTO without its EXIF and IPTC segments, with the remaining segments in the same
// order.
const Bytes PHOTO = SOI + APP0 + EXIF + IPTC + DQT + SCAN;
const Bytes PHOTO_CLEAN = SOI + APP0 + DQT + SCAN;

// Runs on the social live fixture's alice and bob sessions; every upload, bio change and fetch
// goes through a real handler on one of them.
class ProfileHandlersTest : public SocialLiveTest {
public:
    void SetUp() override {
        SocialLiveTest::SetUp();
        alice_id = alice.session->user_id;
        // Draining both peers here makes every later count, such as one answer or one broadcast,
        // cover only what the test step itself caused.
        frames(alice);
        frames(bob);
    }

    // Collects alice's frames over two rounds into seen_by_uploader, so that tests can inspect
    // what the uploader was sent besides the answer. Avatar and banner answers share one record
    // and differ only by message type. When no answer arrives, it returns a default record, so
    // later checks fail instead of indexing past the end.
    UserAvatarUploadResponse upload(Handler handler, MessageType answer, const Bytes& bytes) {
        call(handler, *alice.session, UserAvatarUpload{bytes});
        seen_by_uploader = settled_frames(alice);
        const auto answers = orvane::test::decode_all<UserAvatarUploadResponse>(seen_by_uploader, answer);
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? UserAvatarUploadResponse{} : answers[0];
    }
    UserAvatarUploadResponse avatar(const Bytes& bytes) {
        return upload(&OrvaneServer::handle_avatar_upload, MessageType::UserAvatarUploadResponse, bytes);
    }
    UserAvatarUploadResponse banner(const Bytes& bytes) {
        return upload(&OrvaneServer::handle_banner_upload, MessageType::UserBannerUploadResponse, bytes);
    }
    UserBioUpdateResponse bio(const std::string& text) {
        call(&OrvaneServer::handle_bio_update, *alice.session, UserBioUpdate{text});
        const auto answers = got<UserBioUpdateResponse>(alice, MessageType::UserBioUpdateResponse);
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? UserBioUpdateResponse{} : answers[0];
    }
    // Bob asks for a user's image. Banner fetches reuse the avatar request and response records
    // with another handler and message type.
    UserAvatarResponse fetch(Handler handler, MessageType answer, uint32_t user) {
        call(handler, *bob.session, UserAvatarRequest{user});
        const auto answers = got<UserAvatarResponse>(bob, answer);
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? UserAvatarResponse{} : answers[0];
    }
    // The column as stored; nullopt when NULL.
    std::optional<Bytes> stored(const char* column) {
        // The column name is spliced into the text because identifiers cannot be bound, while the
        // id is bound. Only literal column names are passed.
        auto stmt = server.db->prepare(std::string("SELECT ") + column + " FROM users WHERE id = ?", false);
        stmt.bind_int64(1, alice_id);
        EXPECT_TRUE(stmt.step());
        // Returning nullopt for NULL keeps a removed image apart from a stored empty blob.
        if (stmt.col_is_null(0)) return std::nullopt;
        return stmt.col_blob(0);
    }
    int64_t banner_rev() { return rows("SELECT banner_rev FROM users WHERE id = " + std::to_string(alice_id)); }
    void without_change_nickname() {
        // Replaces @everyone's whole mask with SEND_MESSAGES, so members lose every other bit,
        // including the one the banner and bio handlers check.
        ASSERT_TRUE(server.roles->update_role(EVERYONE_ROLE_ID, "@everyone", SEND_MESSAGES, "#FFFFFF"));
    }
    // Frames of a peer over two rounds, so that a list the server sends once a
    // pass has ended is seen too.
    std::vector<orvane::test::Frame> settled_frames(Peer& p) {
        // Keeps the frames in arrival order: first round, then second.
        auto all = frames(p);
        for (auto& f : frames(p)) all.push_back(std::move(f));
        return all;
    }

    uint32_t alice_id = 0;
    std::vector<orvane::test::Frame> seen_by_uploader;  // by the last upload
};

TEST_F(ProfileHandlersTest, SizeLimitsAndSignatures) {
    struct Case {
        const char* name;
        bool banner;
        Bytes bytes;
        std::string refusal;  // empty: accepted
    };
    const std::string unsupported = "Unsupported format (use PNG, JPEG, BMP, or GIF)";
    // The high rate lets the ten uploads below run without the profile bucket refusing any of
    // them.
    server.rate_limiter->set_config(Rate::Profile, {1000, 1000});  // ten uploads in a row, by one member
    const Case cases[] = {
        {"avatar at the limit", false, image(PNG, 262144), ""},
        {"avatar one byte over", false, image(PNG, 262145), "Avatar image exceeds 256KB limit"},
        {"banner at the limit", true, image(PNG, 524288), ""},
        {"banner one byte over", true, image(PNG, 524289), "Banner image exceeds 512KB limit"},
        {"BMP of 7 bytes", false, image({'B', 'M'}, 7), unsupported},
        {"BMP of 8 bytes", false, image({'B', 'M'}, 8), ""},
        {"GIF", true, image({'G', 'I', 'F', '8', '9', 'a'}, 40), ""},
        {"JPEG", false, image({0xFF, 0xD8, 0xFF}, 40), ""},
        {"WEBP", false, image({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, 40), unsupported},
        {"WEBP banner", true, image({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, 40), unsupported},
    };
    for (const Case& c : cases) {
        // Resetting both columns to 0x01 before each case shows a refusal as an unchanged 0x01 and
        // an acceptance as the exact uploaded bytes.
        exec("UPDATE users SET avatar_data = x'01', banner_data = x'01' WHERE id = " + std::to_string(alice_id));
        const UserAvatarUploadResponse r = c.banner ? banner(c.bytes) : avatar(c.bytes);
        EXPECT_EQ(r.success, c.refusal.empty()) << c.name;
        EXPECT_EQ(r.message, c.refusal) << c.name;
        // The limits are 256 × 1024 = 262144 and 512 × 1024 = 524288 bytes. One byte more is
        // refused, and a BM image needs 8 bytes to be accepted.
        const Bytes want = c.refusal.empty() ? c.bytes : Bytes{0x01};
        EXPECT_EQ(stored(c.banner ? "banner_data" : "avatar_data"), want) << c.name;
    }
}

// A limit of 2^22 KB is 2^32 bytes: in 32 bits it would wrap to nothing.
TEST_F(ProfileHandlersTest, LargeLimitsDoNotWrap) {
    // Only the avatar limit is raised. The banner upload shows that the same 2048-byte image still
    // passes under its own limit.
    server.config.max_avatar_size_kb = 4194304;
    EXPECT_TRUE(avatar(image(PNG, 2048)).success);
    EXPECT_TRUE(banner(image(PNG, 2048)).success);
}

TEST_F(ProfileHandlersTest, JpegAvatarLosesItsMetadataEverywhere) {
    // A second session logged in as alice. Its login frames are drained with the others, so each
    // peer's broadcast count below starts from zero.
    Peer second = connect();
    ASSERT_NE(second.session, nullptr);
    log_in(second.session->id, alice_id, "alice");
    frames(alice);
    frames(bob);
    frames(second);
    // Checking this first ties the server's stored bytes to what the shared stripping function
    // makes of PHOTO.
    ASSERT_EQ(strip_jpeg_exif_buffer(PHOTO), PHOTO_CLEAN);

    // Stdout is captured to find the server's log line for the upload.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(avatar(PHOTO).success);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Server] User " + std::to_string(alice_id) + " (alice) uploaded avatar\n"), std::string::npos)
        << out;
    EXPECT_EQ(stored("avatar_data"), PHOTO_CLEAN);

    // Bob and alice's second device each get exactly one broadcast carrying the stripped bytes.
    // Only the last online list is checked, since paced lists may arrive before the one that shows
    // the avatar.
    for (Peer* p : {&bob, &second}) {
        const auto all = settled_frames(*p);
        const auto told = orvane::test::decode_all<UserAvatarBroadcast>(all, MessageType::UserAvatarBroadcast);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].user_id, alice_id);
        EXPECT_EQ(told[0].image_data, PHOTO_CLEAN);
        const auto lists = orvane::test::decode_all<UserListResponse>(all, MessageType::UserListResponse);
        ASSERT_FALSE(lists.empty());
        bool alice_has_avatar = false;
        for (const UserInfo& u : lists.back().users) alice_has_avatar |= u.user_id == alice_id && u.has_avatar;
        EXPECT_TRUE(alice_has_avatar);
    }
    const UserAvatarResponse served = fetch(&OrvaneServer::handle_avatar_request, MessageType::UserAvatarResponse, alice_id);
    EXPECT_EQ(served.user_id, alice_id);
    EXPECT_TRUE(served.found);
    EXPECT_EQ(served.image_data, PHOTO_CLEAN);
}

TEST_F(ProfileHandlersTest, PngBannerIsKeptByteForByte) {
    // After the PNG signature come bytes shaped like the EXIF and IPTC segment headers above. Only
    // JPEGs are stripped, so these are kept byte for byte.
    Bytes png = PNG + Bytes{0xFF, 0xE1, 0x00, 0x04, 0xAA, 0xBB, 0xFF, 0xED, 0x00, 0x02};
    ASSERT_TRUE(banner(png).success);
    EXPECT_EQ(stored("banner_data"), png);
    const UserAvatarResponse served = fetch(&OrvaneServer::handle_banner_request, MessageType::UserBannerResponse, alice_id);
    EXPECT_TRUE(served.found);
    EXPECT_EQ(served.image_data, png);
}

// Whatever the walk makes of them, broken JPEGs are stored and nobody is
// thrown out.
TEST_F(ProfileHandlersTest, MalformedJpegsAreStoredWithoutHarm) {
    const Bytes cases[] = {
        SOI + APP0 + Bytes{0xFF, 0xE1, 0x40, 0x00} + Bytes(20, 0x41),  // segment cut short
        SOI + APP0 + EXIF + DQT,                                       // no start of scan
        SOI + Bytes{0xFF, 0xE1, 0x00, 0x00} + EXIF + Bytes(4, 0),      // zero length
        SOI + Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},               // fill bytes only
    };
    for (const Bytes& jpeg : cases) {
        EXPECT_TRUE(avatar(jpeg).success);
        // The stored bytes are compared to whatever the stripping function yields, not to a fixed
        // result.
        EXPECT_EQ(stored("avatar_data"), strip_jpeg_exif_buffer(jpeg));
    }
    // The last case, made only of fill bytes, comes out of the walk unchanged.
    EXPECT_EQ(stored("avatar_data"), cases[3]);
    // The session still being registered shows that no malformed upload closed it.
    EXPECT_NE(server.connections->get_session(alice.session->id), nullptr);
}

TEST_F(ProfileHandlersTest, EmptyAvatarRemovesIt) {
    // An image is uploaded first, so the empty upload that follows has something to remove.
    ASSERT_TRUE(avatar(image(PNG, 64)).success);
    frames(bob);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(avatar({}).success);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Server] User " + std::to_string(alice_id) + " (alice) removed avatar\n"), std::string::npos)
        << out;
    // Removal stores NULL rather than an empty blob, and the fetch then reports not found with no
    // data.
    EXPECT_EQ(stored("avatar_data"), std::nullopt);
    const auto told = orvane::test::decode_all<UserAvatarBroadcast>(settled_frames(bob), MessageType::UserAvatarBroadcast);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].image_data.empty());
    const UserAvatarResponse served = fetch(&OrvaneServer::handle_avatar_request, MessageType::UserAvatarResponse, alice_id);
    EXPECT_FALSE(served.found);
    EXPECT_TRUE(served.image_data.empty());
    // A banner request for id 90000 also answers not found.
    EXPECT_FALSE(fetch(&OrvaneServer::handle_banner_request, MessageType::UserBannerResponse, 90000).found);
}

// A refused write leaves the row as it was and tells nobody: no avatar
// broadcast, no flair list (banner) and no online list (avatar, bio).
TEST_F(ProfileHandlersTest, UpdatesThatFailAnnounceNothing) {
    using Answer = std::pair<bool, std::string>;
    struct Case {
        const char* column;
        std::function<Answer()> change;
        std::string untouched;  // the column as SQL quotes it
    };
    // Avatar and banner start as NULL and bio as an empty string, and SQL's quote() renders them
    // as NULL and ''.
    const Case cases[] = {
        {"avatar_data", [&] { const auto r = avatar(image(PNG, 64)); return Answer{r.success, r.message}; }, "NULL"},
        {"banner_data", [&] { const auto r = banner(image(PNG, 64)); return Answer{r.success, r.message}; }, "NULL"},
        {"bio", [&] { const auto r = bio("hello"); return Answer{r.success, r.message}; }, "''"},
    };
    for (const Case& c : cases) {
        // The trigger aborts any update of this one column, so only that handler's write fails. It
        // is dropped at the end of each pass so the next case can reuse the name.
        exec(std::string("CREATE TRIGGER refuse BEFORE UPDATE OF ") + c.column +
             " ON users BEGIN SELECT RAISE(ABORT, 'no'); END");
        const auto [success, message] = c.change();
        EXPECT_FALSE(success) << c.column;
        EXPECT_EQ(message, "Database error") << c.column;
        EXPECT_EQ(orvane::test::text(*server.db, std::string("SELECT quote(") + c.column +
                                                     ") FROM users WHERE id = " + std::to_string(alice_id)),
                  c.untouched)
            << c.column;
        // The revision stays 0 even for the banner case, because the aborted update leaves it
        // unchanged.
        EXPECT_EQ(banner_rev(), 0) << c.column;
        const auto all = settled_frames(bob);
        EXPECT_TRUE(orvane::test::decode_all<UserAvatarBroadcast>(all, MessageType::UserAvatarBroadcast).empty())
            << c.column;
        EXPECT_TRUE(orvane::test::decode_all<UserFlairList>(all, MessageType::UserFlairList).empty()) << c.column;
        EXPECT_TRUE(orvane::test::decode_all<UserListResponse>(all, MessageType::UserListResponse).empty()) << c.column;
        exec("DROP TRIGGER refuse");
    }
}

// Each change sends one flair list (with the revision) to every session;
// neither the banner bytes nor the online list travel.
TEST_F(ProfileHandlersTest, BannerRevisionCountsUploadsAndResetsOnRemoval) {
    // Two uploads raise the revision to 1 and then 2, and the empty upload removes the banner and
    // resets it to 0. No banner change writes to stdout.
    for (const auto& [bytes, rev] : {std::pair<Bytes, int64_t>{image(PNG, 64), 1}, {image(PNG, 80), 2}, {{}, 0}}) {
        testing::internal::CaptureStdout();
        EXPECT_TRUE(banner(bytes).success);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(banner_rev(), rev);
        for (Peer* p : {&alice, &bob}) {
            // Alice's frames were already drained inside upload, so they come from
            // seen_by_uploader; reading her frames again would miss them.
            const auto all = p == &alice ? seen_by_uploader : settled_frames(*p);
            const auto lists = orvane::test::decode_all<UserFlairList>(all, MessageType::UserFlairList);
            ASSERT_EQ(lists.size(), 1u);
            ASSERT_EQ(lists[0].flairs.size(), 1u);
            EXPECT_EQ(lists[0].flairs[0].user_id, alice_id);
            EXPECT_EQ(lists[0].flairs[0].params[kFlairBannerRevision], rev);
            EXPECT_TRUE(orvane::test::decode_all<UserListResponse>(all, MessageType::UserListResponse).empty());
            EXPECT_TRUE(orvane::test::decode_all<UserAvatarBroadcast>(all, MessageType::UserAvatarBroadcast).empty());
        }
    }
    EXPECT_EQ(stored("banner_data"), std::nullopt);
}

TEST_F(ProfileHandlersTest, BioCountsBytesAndResendsTheOnlineList) {
    const std::string at_limit(256, 'b');
    std::string accents;
    while (accents.size() < 257) accents += "\xC3\xA9";  // 129 characters, 258 bytes
    testing::internal::CaptureStdout();
    EXPECT_TRUE(bio(at_limit).success);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Server] User " + std::to_string(alice_id) + " (alice) updated bio\n"), std::string::npos)
        << out;
    // The last list bob receives carries alice's new bio in full.
    const auto lists = orvane::test::decode_all<UserListResponse>(settled_frames(bob), MessageType::UserListResponse);
    ASSERT_FALSE(lists.empty());
    std::string listed;
    for (const UserInfo& u : lists.back().users)
        if (u.user_id == alice_id) listed = u.bio;
    EXPECT_EQ(listed, at_limit);

    const UserBioUpdateResponse r = bio(accents);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "Bio exceeds 256 character limit");
    // A refused bio leaves the stored 256-byte one in place.
    EXPECT_EQ(orvane::test::text(*server.db, "SELECT bio FROM users WHERE id = " + std::to_string(alice_id)), at_limit);

    // An empty bio is accepted and stored as an empty string, not NULL.
    EXPECT_TRUE(bio("").success);
    EXPECT_EQ(orvane::test::text(*server.db, "SELECT bio FROM users WHERE id = " + std::to_string(alice_id)), "");
}

TEST_F(ProfileHandlersTest, WithoutChangeNicknameOnlyTheAvatarChanges) {
    // With only SEND_MESSAGES, an avatar upload still succeeds, while banner upload, banner
    // removal and bio changes are all refused with the same message.
    without_change_nickname();
    EXPECT_TRUE(avatar(image(PNG, 64)).success);
    for (const UserAvatarUploadResponse& r : {banner(image(PNG, 64)), banner({})}) {
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message, "You need the Change Nickname permission");
    }
    const UserBioUpdateResponse r = bio("hello");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "You need the Change Nickname permission");
    // Both banner refusals leave the column NULL and the revision at 0.
    EXPECT_EQ(stored("banner_data"), std::nullopt);
    EXPECT_EQ(banner_rev(), 0);
    EXPECT_EQ(orvane::test::text(*server.db, "SELECT bio FROM users WHERE id = " + std::to_string(alice_id)), "");
}

}  // namespace
}  // namespace orvane::server::test
