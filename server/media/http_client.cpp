/*
 * Runs the link-preview GETs and the webhook POSTs through the curl Transfer wrapper, screening
 * targets with is_fetchable_url. http_get follows redirects itself, one request at a time through
 * get_without_redirects, so each hop's URL is screened before it is fetched. http_post_json
 * rebuilds the request URL from its parsed parts with an explicit port, and sends only the headers
 * its caller gives. Blocked targets are logged, and webhook logs keep only the scheme and host.
 */
#include "server/media/http_client.h"

#include <cstdio>

#include "common/log_text.h"
#include "server/media/curl_transfer.h"
#include "server/media/url_screen.h"

namespace orvane::server::link_preview {
namespace {

constexpr TransferLimits GET_LIMITS{8000, 8, 30000};
constexpr TransferLimits POST_LIMITS{5000, 5, 15000};
constexpr const char* POST_USER_AGENT = "MivraWebhook/1.0";

void log_blocked_get(std::string_view url) {
    std::printf("[LinkPreview] Blocked non-public URL: %s\n", log_text(url).c_str());
}

// Scheme and host only: a webhook's path often holds its secret.
void log_blocked_post(const UrlParts& parts) {
    std::printf("[Webhook] Blocked non-public URL: %s\n", log_text(parts.scheme + "://" + parts.host).c_str());
}

// A line counts when the name is found at its very start, so a caller's own "Content-Type:" line
// stops the empty override below from being added.
bool has_header(const std::vector<std::string>& lines, std::string_view name) {
    for (const std::string& line : lines)
        if (find_ci(line, name) == 0) return true;
    return false;
}

}  // namespace

std::string get_user_agent(std::string_view contact_url) {
    std::string agent = "Mozilla/5.0 (compatible; MivraBot/1.0";
    if (!contact_url.empty()) {
        agent += "; +";
        // Bytes below 0x20 and 0x7F are dropped so the contact cannot break the header line:
        // "a\nb" is added as "ab".
        for (char c : contact_url) {
            const auto b = static_cast<unsigned char>(c);
            if (b >= 0x20 && b != 0x7F) agent += c;
        }
    }
    agent += ')';
    return agent;
}

bool get_without_redirects(const std::string& url, std::string_view accept, size_t cap, bool stop_at_head,
                           const std::atomic<bool>& cancel, std::string_view contact_url, GetResponse& out) {
    UrlParts parts;
    if (!parse_url(url, parts)) return false;
    const std::string agent = get_user_agent(contact_url);
    Transfer transfer(parts, GET_LIMITS, agent.c_str(), true, cancel);
    transfer.set_url(url, parts);
    transfer.add_header("Accept: " + std::string(accept));
    transfer.add_header("Accept-Language: en-US,en;q=0.9");
    transfer.add_header("Pragma: no-cache");
    transfer.add_header("Cache-Control: no-cache");
    transfer.keep_body(&out.body, cap, stop_at_head);

    const bool done = transfer.perform();
    out.refused_at_connect = transfer.refused_at_connect();
    // A status of 0 means none was received, and it leaves out.status as the caller set it; the
    // Location value is kept only for a 3xx.
    if (const int status = transfer.status(); status != 0) out.status = status;
    if (out.status >= 300 && out.status <= 399) out.location = transfer.location();
    return done;
}

GetResult http_get(const std::string& url, std::string_view accept, size_t cap, bool stop_at_head,
                   const std::atomic<bool>& cancel, std::string_view contact_url) {
    std::string current = url;
    // budget falls only on a redirect. A 2xx ends the loop with the body; any other status, a 3xx
    // without Location, a failed transfer, a set cancel flag or a used-up budget gives an empty
    // result.
    for (int budget = GET_MAX_REQUESTS; budget > 0;) {
        if (cancel.load()) return {};
        // This check runs on every hop, so a public URL that redirects to a non-public one is
        // blocked at that hop.
        if (!is_fetchable_url(current)) {
            log_blocked_get(current);
            return {};
        }
        GetResponse response;
        if (!get_without_redirects(current, accept, cap, stop_at_head, cancel, contact_url, response)) {
            if (response.refused_at_connect) log_blocked_get(current);
            return {};
        }
        if (response.status >= 300 && response.status <= 399) {
            if (response.location.empty()) return {};
            current = resolve_redirect(current, response.location);
            --budget;
            continue;
        }
        if (response.status >= 200 && response.status <= 299) return {true, std::move(response.body)};
        return {};
    }
    return {};  // a sixth redirect: no further request
}

std::string resolve_redirect(std::string_view requested_url, std::string_view location) {
    if (location.find("://") != std::string_view::npos) return std::string(location);
    UrlParts parts;
    if (!parse_url(requested_url, parts)) return {};
    if (location.starts_with("//")) return parts.scheme + ":" + std::string(location);
    const std::string origin = parts.scheme + "://" + parts.authority;
    if (location.starts_with("/")) return origin + std::string(location);
    std::string_view dir(parts.path);
    dir = dir.substr(0, dir.find_first_of("?#"));
    const size_t slash = dir.rfind('/');
    dir = slash == std::string_view::npos ? std::string_view("/") : dir.substr(0, slash + 1);
    return origin + std::string(dir) + std::string(location);
}

int http_post_json(const std::string& url, std::string_view body, const std::vector<std::string>& header_lines,
                   bool allow_non_public, const std::atomic<bool>& cancel) {
    UrlParts parts;
    if (!parse_url(url, parts)) return -1;
    int port = url_port(parts);
    // -1 rejects the URL; 0 means no port was written, and the port is then filled in below from
    // the scheme.
    if (port == -1) return -1;
    if (!allow_non_public && !is_fetchable_url(url)) {
        log_blocked_post(parts);
        return -1;
    }
    if (cancel.load()) return -1;

    std::string target = parts.path.substr(0, parts.path.find('#'));
    if (target.empty() || target.front() != '/') target.insert(target.begin(), '/');
    if (port == 0) port = parts.scheme == "https" ? 443 : 80;
    const bool literal_v6 = parts.host.find(':') != std::string::npos;
    const std::string host = literal_v6 ? "[" + parts.host + "]" : parts.host;
    const std::string request_url = parts.scheme + "://" + host + ":" + std::to_string(port) + target;

    // The cancel flag was read above; it is not read again.
    static const std::atomic<bool> never{false};
    Transfer transfer(parts, POST_LIMITS, POST_USER_AGENT, !allow_non_public, never);
    transfer.set_url(request_url, parts);
    curl_easy_setopt(transfer.easy(), CURLOPT_POST, 1L);
    // Never null: libcurl would then read the body from standard input.
    curl_easy_setopt(transfer.easy(), CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    curl_easy_setopt(transfer.easy(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    for (const std::string& line : header_lines) transfer.add_header(line);
    // Only what the caller gave: no form content type, no accept-all, and no
    // "100-continue" wait before the body.
    if (!has_header(header_lines, "Content-Type:")) transfer.add_header("Content-Type:");
    if (!has_header(header_lines, "Accept:")) transfer.add_header("Accept:");
    transfer.add_header("Expect:");

    const bool done = transfer.perform();
    if (transfer.refused_at_connect()) log_blocked_post(parts);
    const int status = transfer.status();
    // A transfer that finished without a status reports -1, the same as a failed one.
    return done && status != 0 ? status : -1;
}

// Test-only switches, passed straight on to the connect check and to the CA file setting.
void set_connect_admits_loopback_for_tests(bool on) { set_connect_admits_loopback(on); }
void set_ca_file_for_tests(const std::string& path) { set_ca_file(path); }

}  // namespace orvane::server::link_preview
