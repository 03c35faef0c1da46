// The route table as data: every routed type once, by id, with its approval
// flag, permission mask and payload bound.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "server/auth/permissions.h"
#include "server/core/orvane_server.h"
#include "server/net/frame_reader.h"

namespace orvane::server::test {
namespace {

TEST(RouteTable, EveryTypeOnceWithItsMaskAndOnlyTheHeartbeatBeforeApproval) {
    // The routes that carry a mask; every other route has none.
    const std::map<uint16_t, uint64_t> masked = {
        {0x0302, READ_HISTORY},      {0x0320, READ_HISTORY},       {0x0323, READ_HISTORY},
        {0x0325, READ_HISTORY},      {0x090E, EDIT_MESSAGES},      {0x091D, ADMINISTRATOR},
        {0x0970, VIEW_AUDIT_LOG},    {0x098A, ADMINISTRATOR},      {0x0B00, ADD_REACTIONS},
        {0x0E00, LINK_PREVIEWS},     {0x0F30, ADMINISTRATOR},      {0x1018, ADD_REACTIONS},
        {0x1402, MANAGE_GIF_LIBRARY}, {0x1403, MANAGE_GIF_LIBRARY}, {0x1502, MANAGE_SERVER},
        {0x1503, MANAGE_SERVER},     {0x1512, MODERATE_MESSAGES},  {0x1514, MODERATE_MESSAGES},
        {0x1524, MANAGE_WEBHOOKS},   {0x1552, MANAGE_SERVER},      {0x1560, KICK_USERS},
        {0x1562, KICK_USERS},        {0x1563, KICK_USERS},         {0x1570, MANAGE_SERVER},
        {0x1572, MANAGE_SERVER},     {0x1580, ADMINISTRATOR},      {0x0944, ADMINISTRATOR},
        {0x15A0, ADMINISTRATOR | KICK_USERS | BAN_USERS | MUTE_USERS | MANAGE_ROLES | MANAGE_USER_STATUS},
    };
    const auto entries = OrvaneServer::route_entries();
    ASSERT_EQ(entries.size(), 181u);
    EXPECT_EQ(OrvaneServer::routes().size(), 181u);

    std::set<uint16_t> seen;
    uint16_t previous = 0;
    for (const auto& e : entries) {
        const uint16_t id = static_cast<uint16_t>(e.type);
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << id);
        EXPECT_TRUE(seen.insert(id).second) << "listed twice";
        EXPECT_GT(id, previous) << "not in id order";
        previous = id;
        EXPECT_NE(e.route.handler, nullptr);
        EXPECT_EQ(e.route.allowed_before_approval, id == 0x0610 ? 1 : 0);
        const auto m = masked.find(id);
        EXPECT_EQ(e.route.permission_mask, m == masked.end() ? 0 : m->second);
        // A bound of 0 would drop every frame of the type; none exceeds a frame.
        EXPECT_GT(e.route.max_payload, 0u);
        EXPECT_LE(e.route.max_payload, FrameReader::MAX_PAYLOAD);
    }
    for (const auto& [id, mask] : masked) EXPECT_TRUE(seen.contains(id)) << std::hex << id;
    // Dispatch answers these four itself.
    for (uint16_t id : {0x0100, 0x0102, 0x0106, 0x0F10}) EXPECT_FALSE(seen.contains(id)) << std::hex << id;
    EXPECT_TRUE(seen.contains(0x0108) && seen.contains(0x15E0));  // first and last
}

}  // namespace
}  // namespace orvane::server::test
