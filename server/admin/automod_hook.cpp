/*
 * Checks a stored message's text against the server's automatic-moderation rules and only records
 * the hits; the message itself is never touched. The long form returns early on empty text, on a
 * server with no automod, or on an author holding MODERATE_MESSAGES. The session form passes on
 * the session's user id and name. Each hit becomes one audit row and one console line.
 */
#include "server/admin/automod_hook.h"

#include <cstdio>

#include "common/log_text.h"
#include "common/utf8_cut.h"
#include "server/admin/auto_mod.h"
#include "server/auth/permissions.h"
#include "server/auth/rights.h"
#include "server/core/orvane_server.h"
#include "server/net/client_session.h"

namespace orvane::server::admin {
namespace {

// Cap passed to excerpt for the message text quoted in each audit row's details.
constexpr std::size_t EXCERPT_BYTES = 200;

}  // namespace

void run_automod(OrvaneServer& server, uint32_t author_id, const std::string& author_name, uint32_t channel_id,
                 uint64_t message_id, const std::string& text) {
    if (text.empty() || !server.automod) return;
    // Moderators (and so administrators) police the rules; their posts are not examined.
    if (auth::has_server_right(server, author_id, MODERATE_MESSAGES)) return;
    for (const AutoMod::Hit& hit : server.automod->check(text)) {
        const std::string details = "rule \"" + hit.rule_name + "\" matched \"" + hit.matched + "\" in channel " +
                                    std::to_string(channel_id) + ": " + excerpt(text, EXCERPT_BYTES);
        // The author is both the actor and the target name of the row, and the message id is its
        // target id.
        server.log_audit(author_id, author_name, "automod_hit", "message", message_id, author_name, details);
        std::printf("[AutoMod] %s (msg %llu): %s\n", log_text(author_name).c_str(),
                    static_cast<unsigned long long>(message_id), log_text(hit.rule_name).c_str());
    }
}

void run_automod(OrvaneServer& server, const ClientSession& session, uint32_t channel_id, uint64_t message_id,
                 const std::string& text) {
    run_automod(server, session.user_id, session.username, channel_id, message_id, text);
}

}  // namespace orvane::server::admin
