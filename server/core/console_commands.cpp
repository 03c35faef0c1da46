// The operator's console commands, run on the main thread. Every answer goes
// to standard output without a prefix; no command writes an audit row.
#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol/moderation_records.h"
#include "common/protocol/shared_records.h"
#include "server/admin/member_actions.h"
#include "server/auth/account_store.h"
#include "server/auth/role_manager.h"
#include "server/auth/two_factor.h"
#include "server/channels/channel_manager.h"
#include "server/net/connection_manager.h"
#include "server/db/database.h"
#include "server/core/orvane_server.h"
#include "server/core/record_senders.h"
#include "server/social/friend_manager.h"

namespace orvane::server {

namespace {

// The cast to unsigned char comes first because passing a negative char, such as a byte above 0x7F
// where char is signed, to std::isspace is undefined.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Reads whitespace-separated words off a line; `rest` gives what is left
// without its leading blanks and tabs.
class ConsoleLine {
public:
    // Only a view is kept, so the line must outlive this object; process_console_command's
    // parameter does.
    explicit ConsoleLine(std::string_view line) : line_(line) {}

    // Skips whitespace, takes the run up to the next whitespace, and leaves pos_ just after it.
    // Past the end it returns an empty string, so a missing argument arrives as "". For example, "
    // /kick  bob x" gives "/kick", then "bob", then "x".
    std::string word() {
        while (pos_ < line_.size() && is_space(line_[pos_])) ++pos_;
        const size_t start = pos_;
        while (pos_ < line_.size() && !is_space(line_[pos_])) ++pos_;
        return std::string(line_.substr(start, pos_ - start));
    }
    // pos_ is not advanced, and only spaces and tabs are stripped from the front; inner and
    // trailing whitespace stay. After "/broadcast", the line "/broadcast  hi there " yields "hi
    // there ".
    std::string rest() {
        size_t p = pos_;
        while (p < line_.size() && (line_[p] == ' ' || line_[p] == '\t')) ++p;
        return std::string(line_.substr(p));
    }

private:
    std::string_view line_;
    size_t pos_ = 0;
};

// Also true for an empty string, so a broadcast with no text or only whitespace gets the usage
// line.
bool blank(const std::string& s) {
    for (char c : s)
        if (!is_space(c)) return false;
    return true;
}

// The console's acting account is the owner's in the stored row, nobody (0)
// in the announcement.
admin::MuteChange console_mute_change(uint32_t user_id, MuteType type, uint32_t owner) {
    admin::MuteChange change;
    change.user_id = user_id;
    change.type = type;
    change.stored_by = owner;
    return change;
}

// Prints the line of an approve or deny that did not happen; true when it did.
bool print_refusal(admin::MemberActionResult result, const std::string& name) {
    // Every result other than Done and NotFound prints the not-pending line, so callers must
    // handle Failed before calling this.
    if (result == admin::MemberActionResult::Done) return true;
    if (result == admin::MemberActionResult::NotFound) std::printf("User '%s' not found\n", name.c_str());
    else std::printf("User '%s' is not pending approval\n", name.c_str());
    return false;
}

// Printed in array order with fputs, which adds no newline, so each entry carries its own.
constexpr const char* kHelp[] = {
    "=== Server Console Commands ===\n",
    "  /help                   - Show this help message\n",
    "  /users                  - List online users\n",
    "  /status                 - Show server statistics\n",
    "  /makeadmin <username>   - Grant Admin role to a user\n",
    "  /revokeadmin <username> - Revoke Admin role from a user\n",
    "  /roles                  - List all roles and permissions\n",
    "  /kick <username>        - Kick a user from the server\n",
    "  /mute <username> [text|voice|both] - Mute a user\n",
    "  /unmute <username>      - Unmute a user\n",
    "  /broadcast <message>    - Send a notice to all users\n",
    "  /pending                - List users pending approval\n",
    "  /approve <username>     - Approve a pending user\n",
    "  /deny <username> [reason] - Deny and remove a pending user\n",
    "  /reset2fa <username>    - Turn off a user's 2FA (lost phone and codes)\n",
};

}  // namespace

// Only the command word is lowercased and loses one leading '/'. As a result "/KICK", "Kick" and
// "kick" dispatch alike, while arguments keep their case. A line of only whitespace leaves the
// word empty and ends in the unknown-command line with ''.
void OrvaneServer::process_console_command(const std::string& line) {
    ConsoleLine in(line);
    std::string word = in.word();
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!word.empty() && word[0] == '/') word.erase(0, 1);

    // Lambdas without captures convert to plain function pointers, which lets the table be a
    // static constexpr array. Each entry reads its own arguments from the same ConsoleLine,
    // starting after the command word.
    struct Entry {
        const char* word;
        void (*run)(OrvaneServer& server, ConsoleLine& in);
    };
    // In the order the words are compared.
    static constexpr Entry kCommands[] = {
        {"help", [](OrvaneServer&, ConsoleLine&) { for (const char* l : kHelp) std::fputs(l, stdout); }},
        {"reset2fa", [](OrvaneServer& s, ConsoleLine& in) { s.console_reset2fa(in.word()); }},
        {"users", [](OrvaneServer& s, ConsoleLine&) { s.console_users(); }},
        {"status", [](OrvaneServer& s, ConsoleLine&) { s.console_status(); }},
        {"makeadmin", [](OrvaneServer& s, ConsoleLine& in) { s.console_set_admin(in.word(), true); }},
        {"revokeadmin", [](OrvaneServer& s, ConsoleLine& in) { s.console_set_admin(in.word(), false); }},
        {"roles", [](OrvaneServer& s, ConsoleLine&) { s.console_roles(); }},
        {"kick", [](OrvaneServer& s, ConsoleLine& in) { s.console_kick(in.word()); }},
        {"mute",
         [](OrvaneServer& s, ConsoleLine& in) {
             // The name is read into a local first because the order in which function arguments
             // are evaluated is unspecified. Calling console_mute(in.word(), in.word()) could swap
             // the name and the type.
             const std::string name = in.word();
             s.console_mute(name, in.word());
         }},
        {"unmute", [](OrvaneServer& s, ConsoleLine& in) { s.console_unmute(in.word()); }},
        {"broadcast", [](OrvaneServer& s, ConsoleLine& in) { s.console_broadcast(in.rest()); }},
        {"pending", [](OrvaneServer& s, ConsoleLine&) { s.console_pending(); }},
        {"approve", [](OrvaneServer& s, ConsoleLine& in) { s.console_approve(in.word()); }},
        {"deny",
         [](OrvaneServer& s, ConsoleLine& in) {
             // The name must be consumed before rest() runs, since rest() starts from the current
             // position.
             const std::string name = in.word();
             s.console_deny(name, in.rest());
         }},
    };
    // The first exact match wins, so a word like "kicks" is unknown rather than taken as "kick".
    for (const Entry& e : kCommands) {
        if (word == e.word) {
            e.run(*this, in);
            return;
        }
    }
    std::printf("Unknown command: '%s'. Type /help for a list of commands.\n", word.c_str());
}

// The user's id, or 0 after printing the usage or not-found line.
uint32_t OrvaneServer::console_user(const std::string& name, const char* usage) {
    // An empty name means no argument word followed the command. The return value 0 serves both as
    // the usage result and as resolve_username's not-found result.
    if (name.empty()) {
        std::fputs(usage, stdout);
        return 0;
    }
    const uint32_t id = friends->resolve_username(name);
    if (id == 0) std::printf("User '%s' not found\n", name.c_str());
    return id;
}

// Counts sessions, not accounts: an account with several authenticated sessions is listed and
// counted once per session.
void OrvaneServer::console_users() {
    int total = 0;
    for (ClientSession* s : connections->get_all_sessions()) {
        if (!s->authenticated) continue;
        std::printf("  [%u] %s (session #%u)\n", s->user_id, s->username.c_str(), s->id);
        ++total;
    }
    std::printf("Total online: %d\n", total);
}

// Both counts are per authenticated session; in_voice counts the sessions whose voice_channel_id
// is nonzero.
void OrvaneServer::console_status() {
    int online = 0, in_voice = 0, text = 0, voice_channels = 0, hybrid = 0;
    for (ClientSession* s : connections->get_all_sessions()) {
        if (!s->authenticated) continue;
        ++online;
        if (s->voice_channel_id != 0) ++in_voice;
    }
    // The stored numeric type is cast to ChannelType; any value outside the three listed kinds
    // falls to default.
    for (const ChannelDescriptor& c : channels->get_all_channels()) {
        switch (static_cast<ChannelType>(c.type)) {
            case ChannelType::Text: ++text; break;
            case ChannelType::Voice: ++voice_channels; break;
            case ChannelType::Hybrid: ++hybrid; break;
            default: break;  // the other kinds are not counted
        }
    }
    std::printf("=== Server Status ===\n");
    std::printf("  Online users:    %d\n", online);
    std::printf("  In voice:        %d\n", in_voice);
    std::printf("  Text channels:   %d\n", text);
    std::printf("  Voice channels:  %d\n", voice_channels);
    std::printf("  Hybrid channels: %d\n", hybrid);
    std::printf("  TCP port:        %u\n", static_cast<unsigned>(config.tcp_port));
    std::printf("  UDP port:        %u\n", static_cast<unsigned>(config.udp_port));
}

void OrvaneServer::console_set_admin(const std::string& name, bool grant) {
    const uint32_t id =
        console_user(name, grant ? "Usage: /makeadmin <username>\n" : "Usage: /revokeadmin <username>\n");
    if (id == 0) return;
    // A false return covers any failure; the printed reason only suggests the likely one.
    const bool ok = grant ? roles->assign_role(id, ADMIN_ROLE_ID, 0) : roles->remove_role(id, ADMIN_ROLE_ID);
    if (!ok) {
        std::fputs(grant ? "Failed to assign Admin role (may already have it)\n"
                         : "Failed to revoke Admin role (may not have it)\n",
                   stdout);
        return;
    }
    std::printf(grant ? "Granted Admin role to '%s' (id=%u)\n" : "Revoked Admin role from '%s' (id=%u)\n",
                name.c_str(), id);
    // The permission update is pushed only when member_session finds the member's session; an
    // offline member gets nothing here.
    if (ClientSession* s = admin::member_session(*this, id)) send_my_permissions(*s);
}

void OrvaneServer::console_roles() {
    std::printf("=== Roles ===\n");
    for (const RoleDescriptor& r : roles->get_all_roles())
        std::printf("  [%u] %s  permissions=0x%llx\n", r.id, r.name.c_str(),
                    static_cast<unsigned long long>(r.permissions));
}

// The name is matched against online sessions directly, without resolve_username, so an existing
// but offline account is reported as not online.
void OrvaneServer::console_kick(const std::string& name) {
    if (name.empty()) {
        std::printf("Usage: /kick <username>\n");
        return;
    }
    // target stays null when no session matches. kick_member receives that null, and only its
    // NotOnline result is reported as a failure; every other result prints the Kicked line.
    ClientSession* target = nullptr;
    for (ClientSession* s : connections->get_all_sessions()) {
        // The break means that when an account has several sessions, only the first matching one
        // is passed to kick_member.
        if (s->authenticated && s->username == name) {  // byte for byte
            target = s;
            break;
        }
    }
    if (admin::kick_member(*this, target, "You have been kicked from the server.") ==
        admin::MemberActionResult::NotOnline) {
        std::printf("User '%s' is not online\n", name.c_str());
        return;
    }
    std::printf("Kicked '%s'\n", name.c_str());
}

void OrvaneServer::console_mute(const std::string& name, const std::string& type_word) {
    const uint32_t id = console_user(name, "Usage: /mute <username> [text|voice|both]\n");
    if (id == 0) return;
    // Both is the default for a missing word and for any word other than exactly "text" or
    // "voice", so "Voice" mutes both.
    MuteType type = MuteType::Both;
    const char* label = "both";
    // Each comma expression sets the type and its printed label together.
    if (type_word == "text") type = MuteType::Text, label = "text";
    else if (type_word == "voice") type = MuteType::Voice, label = "voice";
    // The stored row names an existing account as the acting one: the owner's.
    if (admin::mute_member(*this, console_mute_change(id, type, owner_user_id)) != admin::MemberActionResult::Done) {
        std::printf("Failed to mute '%s'\n", name.c_str());
        return;
    }
    std::printf("Muted '%s' (%s)\n", name.c_str(), label);
}

void OrvaneServer::console_unmute(const std::string& name) {
    const uint32_t id = console_user(name, "Usage: /unmute <username>\n");
    if (id == 0) return;
    // Unmuting always passes Both, whatever type the earlier mute used.
    if (admin::unmute_member(*this, console_mute_change(id, MuteType::Both, owner_user_id)) !=
        admin::MemberActionResult::Done) {
        std::printf("Failed to unmute '%s'\n", name.c_str());
        return;
    }
    std::printf("Unmuted '%s'\n", name.c_str());
}

void OrvaneServer::console_broadcast(const std::string& text) {
    if (blank(text)) {
        std::printf("Usage: /broadcast <message>\n");
        return;
    }
    // The notice carries the whole rest of the line, trailing whitespace included.
    to_sessions(*this, MessageType::ServerNotice, ServerNotice{text});
    std::printf("Broadcast sent to all users: %s\n", text.c_str());
}

// created_at is printed as the raw stored number.
void OrvaneServer::console_pending() {
    const std::vector<PendingUserInfo> pending = accounts::pending_accounts(*db);
    for (const PendingUserInfo& p : pending) {
        std::printf("  [%u] %s (registered at %lld)\n", p.id, p.username.c_str(),
                    static_cast<long long>(p.created_at));
    }
    if (pending.empty()) std::printf("No pending users.\n");
    else std::printf("Total pending: %zu\n", pending.size());
}

void OrvaneServer::console_approve(const std::string& name) {
    const uint32_t id = console_user(name, "Usage: /approve <username>\n");
    if (id == 0) return;
    // Failed is checked first because print_refusal would report it as "not pending"; only the
    // result field of approve_member's return is used.
    const admin::MemberActionResult result = admin::approve_member(*this, id).result;
    if (result == admin::MemberActionResult::Failed) {
        std::printf("Failed to approve user '%s' (id=%u)\n", name.c_str(), id);
        return;
    }
    if (!print_refusal(result, name)) return;
    std::printf("Approved user '%s' (id=%u)\n", name.c_str(), id);
}

void OrvaneServer::console_deny(const std::string& name, const std::string& reason) {
    const uint32_t id = console_user(name, "Usage: /deny <username> [reason]\n");
    if (id == 0) return;
    // reason is empty when nothing follows the name.
    const admin::MemberActionResult result = admin::deny_member(*this, id, reason).result;
    if (result == admin::MemberActionResult::Failed) {
        std::printf("Failed to remove user '%s' (id=%u)\n", name.c_str(), id);
        return;
    }
    if (!print_refusal(result, name)) return;
    std::printf("Denied and removed user '%s' (id=%u)\n", name.c_str(), id);
}

void OrvaneServer::console_reset2fa(const std::string& name) {
    const uint32_t id = console_user(name, "Usage: /reset2fa <username>\n");
    if (id == 0) return;
    // The success line is printed whatever disable did, so it also appears for an account that had
    // no 2FA.
    two_factor->disable(id);
    std::printf("2FA turned off for '%s'. They can log in with the password only.\n", name.c_str());
}

}  // namespace orvane::server
