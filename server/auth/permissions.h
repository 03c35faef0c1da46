// The permission bits of a role mask, written once as a table. A member's mask
// is the OR of @everyone's mask and the masks of the member's roles; a check
// passes when that mask shares a bit with the wanted mask or with
// ADMINISTRATOR, so several wanted bits mean "any one of them" and a wanted
// mask of 0 passes only for administrators. Bits without a name (3, 17, 22,
// 23, 32, 33, 37, 44-63) are tested nowhere.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace orvane::server {

// (name, bit number). The constants and PERMISSION_TABLE below are both
// generated from this list, so a name can never disagree with its value.
#define ORVANE_PERMISSION_BITS(X) \
    X(SEND_MESSAGES, 0)           \
    X(UPLOAD_MEDIA, 1)            \
    X(CONNECT_VOICE, 2)           \
    X(CREATE_CHANNELS, 4)         \
    X(DELETE_CHANNELS, 5)         \
    X(DELETE_MESSAGES, 6)         \
    X(MOVE_USERS, 7)              \
    X(MANAGE_CHANNELS, 8)         \
    X(MUTE_USERS, 9)              \
    X(MANAGE_ROLES, 10)           \
    X(MANAGE_EMOJIS, 11)          \
    X(UPLOAD_FILES, 12)           \
    X(MANAGE_SOUNDBOARD, 13)      \
    X(CREATE_THREADS, 14)         \
    X(MANAGE_THREADS, 15)         \
    X(ADD_REACTIONS, 16)          \
    X(LINK_PREVIEWS, 18)          \
    X(READ_HISTORY, 19)           \
    X(MODERATE_MESSAGES, 20)      \
    X(VOICE_VIDEO, 21)            \
    X(MANAGE_SERVER, 24)          \
    X(VIEW_AUDIT_LOG, 25)         \
    X(BAN_USERS, 26)              \
    X(KICK_USERS, 27)             \
    X(EDIT_MESSAGES, 28)          \
    X(CREATE_DM, 29)              \
    X(CHANGE_NICKNAME, 30)        \
    X(ADMINISTRATOR, 31)          \
    X(REMOVE_FROM_CHANNEL, 34)    \
    X(PURGE_HISTORY, 35)          \
    X(MANAGE_USER_STATUS, 36)     \
    X(VIEW_PROFILES, 38)          \
    X(PIN_MESSAGES, 39)           \
    X(BYPASS_SLOWMODE, 40)        \
    X(MANAGE_GIF_LIBRARY, 41)     \
    X(MANAGE_WEBHOOKS, 42)        \
    X(REGISTER_COMMANDS, 43)

#define ORVANE_PERMISSION_CONSTANT(name, bit) inline constexpr uint64_t name = uint64_t{1} << (bit);
ORVANE_PERMISSION_BITS(ORVANE_PERMISSION_CONSTANT)
#undef ORVANE_PERMISSION_CONSTANT

struct PermissionBit {
    std::string_view name;
    int bit;
};

#define ORVANE_PERMISSION_ENTRY(name, bit) PermissionBit{#name, bit},
inline constexpr std::array PERMISSION_TABLE{ORVANE_PERMISSION_BITS(ORVANE_PERMISSION_ENTRY)};
#undef ORVANE_PERMISSION_ENTRY

// Built-in roles. Every user holds @everyone implicitly; Admin holds
// ADMINISTRATOR alone. Neither (nor id 0) can be deleted.
inline constexpr uint32_t EVERYONE_ROLE_ID = 1;
inline constexpr uint32_t ADMIN_ROLE_ID = 2;

}  // namespace orvane::server
