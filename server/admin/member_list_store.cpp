#include "server/admin/member_list_store.h"

#include <algorithm>

#include "server/db/database.h"

namespace orvane::server::admin {
namespace {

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
    return true;
}

}  // namespace

std::string member_name_pattern(std::string_view filter) {
    filter = filter.substr(0, std::min(filter.size(), MEMBER_FILTER_MAX_BYTES));
    std::string pattern = "%";
    for (char c : filter) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

std::optional<AdminMemberListResponse> member_page(Database& db, const MemberQuery& query,
                                                   const IsLoggedIn& logged_in) {
    auto stmt = db.prepare(
        "SELECT u.id, COALESCE(u.disabled, 0), COALESCE(u.pending_approval, 0), COALESCE(u.presence, 0), "
        "b.user_id IS NOT NULL AND (b.expires_at = 0 OR b.expires_at > ?), u.username, u.created_at, "
        "COALESCE(u.last_seen_at, 0), COALESCE(b.expires_at, 0), COALESCE(b.reason, '') "
        "FROM users u LEFT JOIN user_bans b ON b.user_id = u.id "
        "WHERE u.username LIKE ? ESCAPE '\\' ORDER BY u.username COLLATE NOCASE");
    if (!stmt.valid()) return std::nullopt;
    stmt.bind_int64(1, query.now);
    stmt.bind_text(2, member_name_pattern(query.filter));

    const uint8_t raw = query.mode;
    const auto mode = raw <= static_cast<uint8_t>(AdminMemberFilter::Disabled) ? static_cast<AdminMemberFilter>(raw)
                                                                                : AdminMemberFilter::All;
    const uint32_t limit = std::clamp<uint32_t>(query.limit, 1, MEMBER_PAGE_MAX);
    AdminMemberListResponse page;
    page.offset = query.offset;
    uint32_t matches = 0;
    while (stmt.step()) {
        // The flags first: most rows only count toward the total.
        AdminMemberInfo m;
        m.id = stmt.col_u32(0);
        m.disabled = stmt.col_int64(1) != 0;
        m.pending = stmt.col_int64(2) != 0;
        m.online = stmt.col_int64(3) != PRESENCE_INVISIBLE && logged_in(m.id);
        m.banned = stmt.col_int64(4) != 0;
        if (!included(mode, m)) continue;
        const uint32_t n = matches++;
        if (n < query.offset || page.members.size() >= limit) continue;
        m.username = stmt.col_text(5);
        m.created_at = stmt.col_int64(6);
        m.last_seen_at = stmt.col_int64(7);  // whole seconds, as stored
        if (m.banned) {
            m.ban_expires_at = stmt.col_int64(8);
            m.ban_reason = stmt.col_text(9);
        }
        page.members.push_back(std::move(m));
    }
    page.total = matches;
    return page;
}

}  // namespace orvane::server::admin
