/*
 * Builds one page of the member list in a single pass over the accounts whose names match. The
 * bans in force are loaded once into a map keyed by user id. Each row's flags are worked out first
 * and tested against the state filter. Every row that passes is counted toward the total. Only
 * rows that fall inside the offset and limit window get their name, times and ban details copied.
 */
#include "server/admin/member_list_store.h"

#include <algorithm>
#include <unordered_map>

#include "server/admin/ban_store_running.h"
#include "server/auth/account_store_lists.h"

namespace orvane::server::admin {
namespace {

// The stored presence value that makes a member read as offline even while logged in.
constexpr int64_t PRESENCE_INVISIBLE = 3;

bool included(AdminMemberFilter mode, const AdminMemberInfo& m) {
    switch (mode) {
        case AdminMemberFilter::Online: return m.online;
        case AdminMemberFilter::Offline: return !m.online;
        case AdminMemberFilter::Banned: return m.banned;
        case AdminMemberFilter::Pending: return m.pending;
        case AdminMemberFilter::Disabled: return m.disabled;
        case AdminMemberFilter::All: break;
    }
    // All falls through here and is listed unfiltered.
    return true;
}

}  // namespace

std::string member_name_pattern(std::string_view filter) {
    // Only the first MEMBER_FILTER_MAX_BYTES bytes count, so a longer search text matches as if
    // cut there.
    filter = filter.substr(0, std::min(filter.size(), MEMBER_FILTER_MAX_BYTES));
    std::string pattern = "%";
    for (char c : filter) {
        // Escaping keeps the search text literal: "50%_off" becomes "%50\%\_off%".
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

std::optional<AdminMemberListResponse> member_page(Database& db, const MemberQuery& query,
                                                   const IsLoggedIn& logged_in) {
    // The bans are read once per request, so each row costs a single map lookup rather than a
    // query.
    const std::unordered_map<uint32_t, Ban> bans = running_user_bans(db, query.now);
    const uint8_t raw = query.mode;
    // Mode values above Disabled (5) fall back to All rather than filtering nothing.
    const auto mode = raw <= static_cast<uint8_t>(AdminMemberFilter::Disabled) ? static_cast<AdminMemberFilter>(raw)
                                                                                : AdminMemberFilter::All;
    // A limit of 0 becomes 1 and 500 becomes 100.
    const uint32_t limit = std::clamp<uint32_t>(query.limit, 1, MEMBER_PAGE_MAX);
    AdminMemberListResponse page;
    page.offset = query.offset;
    uint32_t matches = 0;
    const bool read = accounts::walk_accounts_like(db, member_name_pattern(query.filter), [&](const accounts::ListedAccount& a) {
        // The flags first: most rows only count toward the total.
        AdminMemberInfo m;
        m.id = a.id;
        m.disabled = a.disabled;
        m.pending = a.pending;
        m.online = a.presence != PRESENCE_INVISIBLE && logged_in(m.id);
        const auto ban = bans.find(m.id);
        m.banned = ban != bans.end();
        if (!included(mode, m)) return;
        const uint32_t n = matches++;
        // Rows before the offset, and rows after the page is full, are still counted in matches.
        // With offset 20 and limit 10, the matches numbered 20 to 29 fill the page.
        if (n < query.offset || page.members.size() >= limit) return;
        m.username = a.username;
        m.created_at = a.created_at;
        m.last_seen_at = a.last_seen_at;  // whole seconds, as stored
        if (m.banned) {
            m.ban_expires_at = ban->second.expires_at;
            m.ban_reason = ban->second.reason;
        }
        page.members.push_back(std::move(m));
    });
    // A failed walk returns no page at all, not an empty one.
    if (!read) return std::nullopt;
    page.total = matches;
    return page;
}

}  // namespace orvane::server::admin
