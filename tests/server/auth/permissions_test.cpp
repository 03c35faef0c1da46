/*
 * Checks the server's permission table against a fixed map from name to mask. Each table entry's
 * bit index is shifted into a 64-bit mask and keyed by its name, and the whole map must match
 * exactly, so a renamed, moved, added or dropped entry fails. A set of bit indices already seen
 * catches two names sharing one bit. A few named constants are then compared with their masks
 * directly.
 */
#include "server/auth/permissions.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace orvane::server {
namespace {

TEST(PermissionTable, EveryNamedBitHasItsValue) {
    // The masks skip some bits, such as 0x8, 0x20000 and 0x400000, that no name holds; a table
    // entry placed on one of them would add a pair that the comparison below rejects.
    const std::map<std::string, uint64_t> expected = {
        {"SEND_MESSAGES", 0x1},
        {"UPLOAD_MEDIA", 0x2},
        {"CONNECT_VOICE", 0x4},
        {"CREATE_CHANNELS", 0x10},
        {"DELETE_CHANNELS", 0x20},
        {"DELETE_MESSAGES", 0x40},
        {"MOVE_USERS", 0x80},
        {"MANAGE_CHANNELS", 0x100},
        {"MUTE_USERS", 0x200},
        {"MANAGE_ROLES", 0x400},
        {"MANAGE_EMOJIS", 0x800},
        {"UPLOAD_FILES", 0x1000},
        {"MANAGE_SOUNDBOARD", 0x2000},
        {"CREATE_THREADS", 0x4000},
        {"MANAGE_THREADS", 0x8000},
        {"ADD_REACTIONS", 0x10000},
        {"LINK_PREVIEWS", 0x40000},
        {"READ_HISTORY", 0x80000},
        {"MODERATE_MESSAGES", 0x100000},
        {"VOICE_VIDEO", 0x200000},
        {"MANAGE_SERVER", 0x1000000},
        {"VIEW_AUDIT_LOG", 0x2000000},
        {"BAN_USERS", 0x4000000},
        {"KICK_USERS", 0x8000000},
        {"EDIT_MESSAGES", 0x10000000},
        {"CREATE_DM", 0x20000000},
        {"CHANGE_NICKNAME", 0x40000000},
        {"ADMINISTRATOR", 0x80000000},
        {"REMOVE_FROM_CHANNEL", 0x400000000},
        {"PURGE_HISTORY", 0x800000000},
        {"MANAGE_USER_STATUS", 0x1000000000},
        {"VIEW_PROFILES", 0x4000000000},
        {"PIN_MESSAGES", 0x8000000000},
        {"BYPASS_SLOWMODE", 0x10000000000},
        {"MANAGE_GIF_LIBRARY", 0x20000000000},
        {"MANAGE_WEBHOOKS", 0x40000000000},
        {"REGISTER_COMMANDS", 0x80000000000},
    };
    std::map<std::string, uint64_t> actual;
    std::set<int> bits;
    for (const auto& p : PERMISSION_TABLE) {
        // uint64_t{1} keeps the shift 64-bit wide, which the entries above bit 31, up to bit 43
        // for REGISTER_COMMANDS, need; shifting a plain int that far would be undefined.
        actual[std::string(p.name)] = uint64_t{1} << p.bit;
        // The .second of set::insert is false for a bit already seen, so the failure message names
        // the exact bit that two entries share.
        EXPECT_TRUE(bits.insert(p.bit).second) << "bit " << p.bit << " named twice";
    }
    EXPECT_EQ(actual, expected);

    // The constants come from the same list; spot-check the ends and the
    // ones dispatch leans on.
    EXPECT_EQ(SEND_MESSAGES, 0x1u);
    // ADMINISTRATOR sits at bit 31, the last bit that fits in 32 bits; the next two checks are
    // above it.
    EXPECT_EQ(ADMINISTRATOR, 0x80000000u);
    EXPECT_EQ(PIN_MESSAGES, 0x8000000000u);
    EXPECT_EQ(REGISTER_COMMANDS, 0x80000000000u);
}

}  // namespace
}  // namespace orvane::server
