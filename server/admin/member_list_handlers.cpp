// The administrators' member list: one page of the accounts, online or not,
// for holders of any moderating right; anyone else gets nothing (the route's
// mask). Reads only.
#include <unordered_set>

#include "common/clock.h"
#include "common/protocol/member_admin_records.h"
#include "server/admin/member_list_store.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/net/client_session.h"
#include "server/net/connection_manager.h"

namespace orvane::server {

void OrvaneServer::handle_admin_member_list(ClientSession& session, BinaryReader& reader) {
    AdminMemberListRequest request;
    if (!deserialize(reader, request)) return;
    if (!rate_limiter->allow(Rate::MemberList, std::to_string(session.user_id))) return;
    std::unordered_set<uint32_t> logged_in;
    connections->for_each_session([&](const ClientSession& s) {
        if (s.authenticated) logged_in.insert(s.user_id);
    });
    const auto page = admin::member_page(
        *db, {std::move(request.filter), request.mode, request.offset, request.limit, now_ms()},
        [&](uint32_t user_id) { return logged_in.count(user_id) != 0; });
    if (page) reply(*this, session, MessageType::AdminMemberListResponse, *page);
}

}  // namespace orvane::server
