// Message reports: report, list and resolve. A report names a message the
// reporter could see; for messages the server never stored (encrypted
// channels, direct messages) the relay logs vouch for author and ciphertext.
// A report that fails leaves nothing behind but its rate-limit token.
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/protocol/automod_records.h"
#include "common/utf8_cut.h"
#include "server/admin/report_store.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/channels/channel_access.h"
#include "server/channels/channel_manager.h"
#include "server/channels/message_store.h"
#include "server/channels/read_worker.h"
#include "server/core/orvane_server.h"
#include "server/core/rate_limiter.h"
#include "server/core/record_senders.h"
#include "server/net/client_session.h"
#include "server/social/dm_relay.h"

namespace orvane::server {
namespace {

constexpr std::size_t REASON_MAX = 500;
constexpr std::size_t EXCERPT_MAX = 500;
constexpr std::size_t NOTE_MAX = 500;
constexpr std::size_t CIPHERTEXT_MAX = 16384;

constexpr const char* NOT_FOUND = "Message not found";
constexpr const char* TOO_OLD = "This message is too old to report";
constexpr const char* DB_ERROR = "Database error";

// The message found for a report, or why it cannot be reported.
struct Evidence {
    std::string refusal;
    uint32_t author_id = 0;
    std::string author_name;
    std::string excerpt_source;
    std::optional<std::vector<uint8_t>> ciphertext;
};

Evidence refused(const char* why) { return Evidence{why, 0, {}, {}, std::nullopt}; }

Evidence direct_message(OrvaneServer& server, uint32_t reporter, const ReportMessageRequest& r) {
    if (!server.dm_relay->is_participant(r.dm_conversation_id, reporter)) return refused(NOT_FOUND);
    // Only the recipient of this very copy saw it.
    const RelayedMessageLog::Entry* e = server.relayed_dms.lookup(r.message_id);
    if (!e || e->channel_id != r.dm_conversation_id || e->recipient_id != reporter) return refused(TOO_OLD);
    return Evidence{"", e->sender_id, e->sender_name, "", std::nullopt};
}

Evidence encrypted_message(OrvaneServer& server, const ReportMessageRequest& r) {
    const RelayedMessageLog::Entry* e = server.relayed_channel_messages.lookup(r.message_id);
    if (!e) return refused(TOO_OLD);
    const auto& bytes = r.encrypted_content;
    if (bytes.empty() || bytes.size() > CIPHERTEXT_MAX || e->channel_id != r.channel_id ||
        RelayedMessageLog::hash(bytes) != e->payload_hash)
        return refused(NOT_FOUND);
    // The plaintext is the reporter's word; the matching ciphertext backs it.
    return Evidence{"", e->sender_id, e->sender_name, r.excerpt, bytes};
}

Evidence find_evidence(OrvaneServer& server, const ClientSession& session, const ReportMessageRequest& r) {
    if (r.dm_conversation_id != 0) return direct_message(server, session.user_id, r);
    if (!channels::require_channel_access(server, session, r.channel_id, READ_HISTORY)) return refused(NOT_FOUND);
    if (server.channels->is_encrypted(r.channel_id)) return encrypted_message(server, r);
    MessageStore::ShownMessage shown = server.messages->get_shown_message(r.message_id, r.channel_id);
    if (shown.failed) return refused(DB_ERROR);
    if (!shown.found) return refused(NOT_FOUND);
    return Evidence{"", shown.user_id, std::move(shown.author_name), std::move(shown.content), std::nullopt};
}

}  // namespace

void OrvaneServer::handle_report_message(ClientSession& session, BinaryReader& reader) {
    ReportMessageRequest request;
    if (!deserialize(reader, request)) return;
    auto answer = [&](const std::string& why) {
        reply(*this, session, MessageType::ReportMessageResponse, ReportMessageResponse{why.empty(), why});
    };
    const uint32_t reporter = session.user_id;
    if (!rate_limiter->allow(Rate::Report, std::to_string(reporter)))
        return answer("You're reporting too quickly. Please wait.");
    // A stored limit, not a shown text: cut at the byte.
    if (request.reason.size() > REASON_MAX) request.reason.resize(REASON_MAX);
    if (request.dm_conversation_id != 0) request.channel_id = 0;

    Evidence found = find_evidence(*this, session, request);
    if (!found.refusal.empty()) return answer(found.refusal);
    if (found.author_id == reporter) return answer("You can't report your own message");

    const admin::NewReport report{reporter,
                                  request.channel_id,
                                  request.message_id,
                                  found.author_id,
                                  found.author_name,
                                  excerpt(found.excerpt_source, EXCERPT_MAX),
                                  request.reason,
                                  now_ms(),
                                  std::move(found.ciphertext),
                                  request.dm_conversation_id};
    if (admin::has_open_report(*db, report)) return answer("You already reported this message");
    if (!admin::insert_report(*db, report)) return answer(DB_ERROR);
    log_audit(reporter, session.username, "message_report", "message", request.message_id, report.author_name,
              request.reason);
    answer("");
    notify_report_count(nullptr);
}

// The route holds the MODERATE_MESSAGES mask; the check here stands for the
// resolve path, which calls in with its own request. The full list sorts
// every report ever made, so it is read off the main loop.
void OrvaneServer::handle_report_list(ClientSession& session, BinaryReader& reader) {
    ReportListRequest request;
    if (!deserialize(reader, request)) return;
    if (!auth::has_server_right(*this, session.user_id, MODERATE_MESSAGES)) return;
    const bool include_resolved = request.include_resolved;
    // A refusal (the moderator's reads already queued) is logged by the reader.
    (void)channels::submit_read(*this, session, ReadWorker::Lane::Read, [include_resolved](ReadWorker::Reader& r) {
        ReportListResponse list;
        // A failed query still tells the moderator how many are open.
        list.reports = admin::list_reports(r.db, include_resolved).value_or(std::vector<ReportEntry>{});
        list.open_count = admin::open_report_count(r.db);
        std::vector<ReadWorker::OutFrame> out;
        out.push_back({MessageType::ReportListResponse, payload_of(list)});
        return out;
    });
}

void OrvaneServer::handle_report_resolve(ClientSession& session, BinaryReader& reader) {
    ReportResolveRequest request;
    if (!deserialize(reader, request)) return;
    const uint32_t moderator = session.user_id;
    if (!auth::has_server_right(*this, moderator, MODERATE_MESSAGES) || request.resolution == 0) return;
    if (request.note.size() > NOTE_MAX) request.note.resize(NOTE_MAX);
    if (!admin::resolve_report(*db, request.report_id, request.resolution, moderator, now_ms(), request.note))
        return;
    log_audit(moderator, session.username, request.resolution == 1 ? "report_resolve" : "report_dismiss", "report",
              request.report_id, "", request.note);
    BinaryWriter open_list = payload_of(ReportListRequest{false});
    BinaryReader list_reader(open_list.data());
    handle_report_list(session, list_reader);
    notify_report_count(nullptr);
}

}  // namespace orvane::server
