// Server images and custom emoji against the real binary over TLS: what a
// later login receives, a role icon reaching another member, and a picture
// frame past its route's bound dropped while the session stays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/jpeg_exif.h"
#include "common/protocol/moderation_records.h"
#include "common/protocol/profile_records.h"
#include "common/protocol/server_settings_records.h"
#include "server/media/image_limits.h"
#include "tests/server/media/upload_bytes.h"
#include "tests/support/client_records.h"
#include "tests/support/e2e_member.h"
#include "tests/support/e2e_server.h"

namespace orvane::test {
namespace {

using server::test::Bytes;
using server::test::jpeg_bytes;
using server::test::png_bytes;

using ServerImagesE2E = E2eServer;

TEST_F(ServerImagesE2E, PicturesReachLaterLoginsAndOversizedFramesAreDropped) {
    E2eMember owner("owner"), mia("mia");  // the first account is the owner and an administrator
    enter(owner);
    const Bytes photo = jpeg_bytes(3000);
    const Bytes clean = strip_jpeg_exif_buffer(photo);

    ASSERT_TRUE(send_record(owner.client, MessageType::ServerIconUpload, ServerIconUpload{photo}));
    EXPECT_TRUE(
        next_record<ServerIconUploadResponse>(owner.client, MessageType::ServerIconUploadResponse, 10000).success);
    ASSERT_TRUE(send_record(owner.client, MessageType::CustomEmojiUpload, CustomEmojiUpload{"orvane_logo", photo}));
    const auto emoji =
        next_record<CustomEmojiUploadResponse>(owner.client, MessageType::CustomEmojiUploadResponse, 10000);
    EXPECT_EQ(emoji.status, 1) << emoji.message;
    EXPECT_EQ(emoji.emoji_id, "custom:orvane_logo");

    const std::vector<Frame> login = enter(mia);
    const auto icons = decode_all<ServerIconBroadcast>(login, MessageType::ServerIconBroadcast);
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].image_data, clean);
    EXPECT_TRUE(decode_all<ServerBannerBroadcast>(login, MessageType::ServerBannerBroadcast).empty());
    const auto lists = decode_all<CustomEmojiListResponse>(login, MessageType::CustomEmojiListResponse);
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].emojis.size(), 1u);
    EXPECT_EQ(lists[0].emojis[0].image_data, clean);

    // The Admin role's icon, kept as sent, reaches mia in a fresh role list.
    drain(owner);
    ASSERT_TRUE(send_record(owner.client, MessageType::RoleIconUpload, RoleIconUpload{2, photo}));
    EXPECT_TRUE(next_record<RoleIconUploadResponse>(owner.client, MessageType::RoleIconUploadResponse, 10000).success);
    const auto roles = all_of<RoleListResponse>(mia, MessageType::RoleListResponse);
    ASSERT_EQ(roles.size(), 1u);
    bool found = false;
    for (const RoleDescriptor& r : roles[0].roles)
        if (r.id == 2) found = r.icon == photo;
    EXPECT_TRUE(found);

    // More than twice the banner's limit: dropped undecoded, the session
    // stays and the banner is untouched; just past the limit is answered.
    drain(owner);
    const Bytes huge = png_bytes(2 * server::media::SERVER_BANNER_MAX_BYTES + 1);
    ASSERT_TRUE(send_record(owner.client, MessageType::ServerBannerUpload, ServerBannerUpload{huge}));
    EXPECT_TRUE(decode_all<ServerBannerUploadResponse>(drain(owner), MessageType::ServerBannerUploadResponse).empty());
    ASSERT_TRUE(send_record(owner.client, MessageType::ServerBannerUpload,
                            ServerBannerUpload{png_bytes(server::media::SERVER_BANNER_MAX_BYTES + 1)}));
    const auto near =
        next_record<ServerBannerUploadResponse>(owner.client, MessageType::ServerBannerUploadResponse, 10000);
    EXPECT_FALSE(near.success);
    EXPECT_EQ(near.message, "Server banner exceeds 1MB limit");
}

}  // namespace
}  // namespace orvane::test
