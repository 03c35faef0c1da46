// Server icon, server banner and role icons against an in-process server:
// bounds, signatures and the order of refusals as one table; JPEG stripping
// for the server's pictures but not for role icons; removal; what a login
// receives; and a store that cannot write reported as a failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/jpeg_exif.h"
#include "common/protocol/moderation_records.h"
#include "common/protocol/server_settings_records.h"
#include "server/admin/role_list.h"
#include "server/auth/permissions.h"
#include "server/auth/role_manager.h"
#include "server/core/rate_limiter.h"
#include "server/media/image_limits.h"
#include "server/media/server_blob_store.h"
#include "tests/server/media/upload_bytes.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

using orvane::test::Frame;

// Kind picks both the upload handler and where the helpers read the stored result.
enum class Kind { Icon, Banner, RoleIcon };

class ServerImagesTest : public LiveServer {
protected:
    void SetUp() override {
        LiveServer::SetUp();
        // Many changes in a row by one member.
        server.rate_limiter->set_config(Rate::Moderation, {1000, 1000});
        // The role "painted" is the default target of role-icon uploads. A return of 0 is taken as
        // failed creation.
        role = server.roles->create_role("painted", 0, "#123456", 3);
        ASSERT_NE(role, 0u);
    }

    // The reply to an upload of `image` by `p`.
    ServerIconUploadResponse upload(Peer& p, Kind kind, const Bytes& image, uint32_t role_id = 0) {
        // Each handler is called directly on the peer's session, and its reply frame is read from
        // the peer's client. All three replies are decoded as ServerIconUploadResponse for their
        // success and message fields. A role_id of 0 means the fixture's role.
        switch (kind) {
            case Kind::Icon:
                call(&OrvaneServer::handle_server_icon_upload, *p.session, ServerIconUpload{image});
                return next_record<ServerIconUploadResponse>(*p.client, MessageType::ServerIconUploadResponse);
            case Kind::Banner:
                call(&OrvaneServer::handle_server_banner_upload, *p.session, ServerBannerUpload{image});
                return next_record<ServerIconUploadResponse>(*p.client, MessageType::ServerBannerUploadResponse);
            case Kind::RoleIcon:
                call(&OrvaneServer::handle_role_icon_upload, *p.session,
                     RoleIconUpload{role_id ? role_id : role, image});
                return next_record<ServerIconUploadResponse>(*p.client, MessageType::RoleIconUploadResponse);
        }
        // This is reached only for a value outside the three enumerators.
        return {};
    }
    Bytes role_icon(uint32_t id) {
        // A missing role and a role without an icon both give empty bytes.
        for (const RoleDescriptor& r : server.roles->get_all_roles())
            if (r.id == id) return r.icon;
        return {};
    }
    Bytes stored(Kind kind) {
        switch (kind) {
            // The server icon and banner are read from server_blobs by key, while a role icon
            // comes from the role manager.
            case Kind::Icon: return media::server_blob(*server.db, "server_icon");
            case Kind::Banner: return media::server_blob(*server.db, "server_banner");
            case Kind::RoleIcon: return role_icon(role);
        }
        return {};
    }
    std::string audit() {
        // Each audit row becomes action|target_type|target_id|target_name, and the rows are joined
        // with ';' in id order.
        return text(*server.db,
                    "SELECT group_concat(action || '|' || target_type || '|' || target_id || '|' || "
                    "target_name, ';') FROM (SELECT * FROM audit_log ORDER BY id)");
    }

    uint32_t role = 0;
};

// Pads a signature with zero bytes, so {'G','I','F','8'} with size 20 becomes 20 bytes.
Bytes filled(Bytes head, size_t size) {
    head.resize(size, 0);
    return head;
}

TEST_F(ServerImagesTest, BoundsSignaturesAndRefusalOrder) {
    Peer manager = moderator("manager", MANAGE_SERVER | MANAGE_ROLES);
    Peer admin = moderator("admin", ADMINISTRATOR);
    Peer plain = member("plain");
    const std::string format = "Unsupported format (use PNG, JPEG, BMP, or GIF)";
    const std::string icon_big = "Server icon exceeds 512KB limit";
    const std::string banner_big = "Server banner exceeds 1MB limit";
    const std::string role_big = "Role icon exceeds 128KB limit";
    struct Case {
        const char* name;
        Peer* who;
        Kind kind;
        Bytes image;
        std::string refusal;  // empty: stored
    };
    // The limits are 524288 bytes for the server icon, 1048576 for the banner and 131072 for a
    // role icon, and one byte more is refused. The permission check comes before the size check,
    // and size comes before format. 'B','M' plus any two bytes passes, while a bare 3-byte JPEG
    // start, 'B','M' alone and WEBP are refused.
    const Case cases[] = {
        {"icon at its limit", &manager, Kind::Icon, png_bytes(524288), ""},
        {"icon one byte over", &manager, Kind::Icon, png_bytes(524289), icon_big},
        {"banner at its limit", &manager, Kind::Banner, png_bytes(1048576), ""},
        {"banner one byte over", &manager, Kind::Banner, png_bytes(1048577), banner_big},
        {"role icon at its limit", &manager, Kind::RoleIcon, png_bytes(131072), ""},
        {"role icon one byte over", &manager, Kind::RoleIcon, png_bytes(131073), role_big},
        {"size is judged before format", &manager, Kind::Icon, Bytes(524289, 0), icon_big},
        {"right is judged before size", &plain, Kind::Icon, png_bytes(524289), "Manage Server permission required"},
        {"banner needs the right", &plain, Kind::Banner, png_bytes(64), "Manage Server permission required"},
        {"role icon needs its right", &plain, Kind::RoleIcon, png_bytes(64), "Manage Roles permission required"},
        {"administrator passes", &admin, Kind::RoleIcon, png_bytes(64), ""},
        {"BM and two bytes", &manager, Kind::Icon, {'B', 'M', 0x00, 0x7F}, ""},
        {"GIF", &manager, Kind::Banner, filled({'G', 'I', 'F', '8'}, 20), ""},
        {"a bare JPEG start", &manager, Kind::Icon, {0xFF, 0xD8, 0xFF}, format},
        {"one byte", &manager, Kind::Banner, {'B'}, format},
        {"two bytes BM", &manager, Kind::RoleIcon, {'B', 'M'}, format},
        {"WEBP", &manager, Kind::RoleIcon, filled({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, 20), format},
    };
    for (const Case& c : cases) {
        // The stored value is captured first, so a refusal can be shown to leave it unchanged. An
        // accepted PNG, BMP or GIF is stored exactly as sent.
        const Bytes before = stored(c.kind);
        const auto r = upload(*c.who, c.kind, c.image);
        EXPECT_EQ(r.success, c.refusal.empty()) << c.name;
        EXPECT_EQ(r.message, c.refusal) << c.name;
        EXPECT_EQ(stored(c.kind), c.refusal.empty() ? c.image : before) << c.name;
    }
}

TEST_F(ServerImagesTest, JpegServerIconIsStrippedForEveryoneRoleIconIsNot) {
    Peer manager = moderator("manager", MANAGE_SERVER | MANAGE_ROLES);
    Peer watcher = member("watcher");
    drain_all();
    const Bytes jpeg = jpeg_bytes(100);
    const Bytes clean = strip_jpeg_exif_buffer(jpeg);
    // If stripping removed nothing, clean would equal jpeg and the test could not tell stripped
    // bytes from raw ones.
    ASSERT_LT(clean.size(), jpeg.size());

    EXPECT_TRUE(upload(manager, Kind::Icon, jpeg).success);
    EXPECT_EQ(stored(Kind::Icon), clean);
    // The uploader and the other member each get one broadcast, carrying the stripped bytes.
    for (Peer* p : {&manager, &watcher}) {
        const auto seen =
            decode_all<ServerIconBroadcast>(frames_before_pong(*p->client), MessageType::ServerIconBroadcast);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].image_data, clean);
    }

    EXPECT_TRUE(upload(manager, Kind::RoleIcon, jpeg).success);
    // Role icons keep their EXIF, so the stored bytes are the original JPEG.
    EXPECT_EQ(stored(Kind::RoleIcon), jpeg);
    for (Peer* p : {&manager, &watcher}) {
        const auto lists = decode_all<RoleListResponse>(frames_before_pong(*p->client), MessageType::RoleListResponse);
        ASSERT_EQ(lists.size(), 1u);
        bool found = false;
        for (const RoleDescriptor& r : lists[0].roles)
            if (r.id == role) found = r.icon == jpeg;
        EXPECT_TRUE(found);
    }
    // The server icon row has an empty target type and target 0, while the role icon row names the
    // role as "role_id=<id>".
    EXPECT_EQ(audit(), "server_icon_uploaded||0|;role_icon_uploaded|role_id=" + std::to_string(role) + "|0|");
}

TEST_F(ServerImagesTest, EmptyUploadRemovesAndLoginThenGetsNothing) {
    Peer manager = moderator("manager", MANAGE_SERVER | MANAGE_ROLES);
    Peer watcher = member("watcher");
    ASSERT_TRUE(upload(manager, Kind::Banner, png_bytes(64)).success);
    ASSERT_TRUE(upload(manager, Kind::RoleIcon, png_bytes(64)).success);
    drain_all();

    EXPECT_TRUE(upload(manager, Kind::Banner, {}).success);
    // An empty banner upload deletes its row and broadcasts empty image data.
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM server_blobs WHERE key = 'server_banner'"), 0);
    const auto seen =
        decode_all<ServerBannerBroadcast>(frames_before_pong(*watcher.client), MessageType::ServerBannerBroadcast);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].image_data.empty());

    EXPECT_TRUE(upload(manager, Kind::RoleIcon, {}).success);
    EXPECT_TRUE(stored(Kind::RoleIcon).empty());
    // An empty role icon upload sets icon_data to NULL.
    EXPECT_EQ(scalar(*server.db, "SELECT COUNT(*) FROM roles WHERE icon_data IS NULL AND id = " + std::to_string(role)),
              1);

    // A role that does not exist changes nothing and still succeeds.
    drain_all();
    // An unknown role id 9999 still succeeds, still sends a fresh role list and is still audited.
    EXPECT_TRUE(upload(manager, Kind::RoleIcon, png_bytes(64), 9999).success);
    EXPECT_EQ(decode_all<RoleListResponse>(frames_before_pong(*watcher.client), MessageType::RoleListResponse).size(),
              1u);

    const std::string r = std::to_string(role);
    EXPECT_EQ(audit(), "server_banner_uploaded||0|;role_icon_uploaded|role_id=" + r + "|0|;server_banner_removed||0|;" +
                           "role_icon_removed|role_id=" + r + "|0|;role_icon_uploaded|role_id=9999|0|");

    // At login: no row, or a row with an empty blob, sends nothing.
    exec("INSERT INTO server_blobs (key, data) VALUES ('server_icon', x'')");
    server.send_server_icon(*watcher.session);
    server.send_server_banner(*watcher.session);
    EXPECT_TRUE(types_of(frames_before_pong(*watcher.client)).empty());
    ASSERT_TRUE(upload(manager, Kind::Icon, png_bytes(64)).success);
    drain_all();
    server.send_server_icon(*watcher.session);
    const auto icon =
        decode_all<ServerIconBroadcast>(frames_before_pong(*watcher.client), MessageType::ServerIconBroadcast);
    ASSERT_EQ(icon.size(), 1u);
    EXPECT_EQ(icon[0].image_data, png_bytes(64));
}

// A store that cannot write is a failure, not a success with a broadcast.
TEST_F(ServerImagesTest, FailedStoreIsReportedAndNothingIsSent) {
    Peer manager = moderator("manager", MANAGE_SERVER);
    Peer watcher = member("watcher");
    drain_all();
    // Renaming the table makes the store write fail.
    exec("ALTER TABLE server_blobs RENAME TO server_blobs_away");
    const auto r = upload(manager, Kind::Icon, png_bytes(64));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "Failed to update server icon");
    EXPECT_TRUE(types_of(frames_before_pong(*watcher.client)).empty());
    // A failed store writes no audit row.
    EXPECT_EQ(audit(), "");
}

// The role list goes whole to everyone, so icons stop at its bound; a
// removal always passes.
TEST_F(ServerImagesTest, RoleIconsStopAtTheRoleListBound) {
    Peer manager = moderator("manager", MANAGE_ROLES);
    // The fixture role plus full_roles - 1 new roles would make full_roles icons at the maximum
    // size, filling the role list to its bound. The new roles are filled through the role manager,
    // not the upload handler.
    const uint64_t full_roles = admin::ROLE_LIST_MAX_BYTES / media::ROLE_ICON_MAX_BYTES;
    for (uint64_t i = 1; i < full_roles; ++i) {
        std::string name = "role";
        name += std::to_string(i);
        const uint32_t id = server.roles->create_role(name, 0, "#000000", 4);
        ASSERT_TRUE(server.roles->update_role_icon(id, png_bytes(media::ROLE_ICON_MAX_BYTES)));
    }
    // One more maximum-size icon, on the fixture role, is refused and nothing is stored.
    const auto refused = upload(manager, Kind::RoleIcon, png_bytes(media::ROLE_ICON_MAX_BYTES));
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.message, "Role icons would make the role list too large");
    EXPECT_TRUE(stored(Kind::RoleIcon).empty());
    // A 1024-byte icon still fits, and a removal passes even at the bound.
    EXPECT_TRUE(upload(manager, Kind::RoleIcon, png_bytes(1024)).success);
    EXPECT_TRUE(upload(manager, Kind::RoleIcon, {}).success);
}

}  // namespace
}  // namespace orvane::server::test
