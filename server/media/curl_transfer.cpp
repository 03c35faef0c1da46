/*
 * Wraps one libcurl easy handle for a single HTTP(S) request. The constructor fixes the shared
 * options and registers four static callbacks that reach the Transfer through their user pointer.
 * Callers call set_url, add headers, optionally call keep_body, then perform, which runs only when
 * ready(). During the transfer the callbacks track Location, cap or cut the body, honour the
 * cancel flag and can refuse sockets to non-public addresses.
 */
#include "server/media/curl_transfer.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "common/mutex.h"
#include "server/media/env_proxy.h"
#include "server/media/http_client.h"
#include "server/media/url_screen.h"

namespace orvane::server::link_preview {
namespace {

constexpr long READ_PIECE_BYTES = 8192;
// Searched for in the body only when stop_at_head_ is set.
constexpr std::string_view HEAD_END = "</head>";

std::atomic<bool> g_connect_admits_loopback{false};
Mutex g_ca_mutex;
std::string g_ca_file GUARDED_BY(g_ca_mutex);  // tests only

// Returns a copy taken under the lock, so a concurrent set_ca_file never changes the string being
// read.
std::string ca_file() {
    MutexLock lock(g_ca_mutex);
    return g_ca_file;
}

// Trailing CR and LF are stripped too, because header lines reach on_header with their line
// ending.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

bool connect_admits(const sockaddr* address) {
    if (is_public_address(address)) return true;
    if (!g_connect_admits_loopback.load(std::memory_order_relaxed) || address->sa_family != AF_INET) return false;
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
}

void set_connect_admits_loopback(bool on) { g_connect_admits_loopback.store(on); }

void set_ca_file(const std::string& path) {
    MutexLock lock(g_ca_mutex);
    g_ca_file = path;
}

Transfer::Transfer(const UrlParts& target, const TransferLimits& limits, const char* user_agent, bool check_connect,
                   const std::atomic<bool>& cancel)
    : cancel_(cancel) {
    easy_ = curl_easy_init();
    if (easy_ == nullptr) return;
    // The proxy is decided here, not by libcurl, so that the connect check
    // knows whom libcurl connects to; "" switches libcurl's own choice off.
    proxy_ = env_proxy_for(target.scheme, target.host);
    // With a proxy, the socket goes to the proxy rather than the target, so checking its address
    // would not check the target.
    check_connect_ = check_connect && proxy_.empty();

    curl_easy_setopt(easy_, CURLOPT_PROXY, proxy_.c_str());
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Without this restriction nothing else here may be trusted.
    if (curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK) setup_ok_ = false;
    curl_easy_setopt(easy_, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // libcurl follows no redirect; a 3xx ends here with its Location kept in location_.
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, user_agent);
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, READ_PIECE_BYTES);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_ms);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, limits.stall_s);
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, limits.total_ms);
    const std::string ca = ca_file();
    // Set only when tests gave a CA file; otherwise libcurl's default applies.
    if (!ca.empty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, ca.c_str());

    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    // Progress must be on for on_progress to run, which notices a cancel even while no body
    // arrives.
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy_, CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open_socket);
    curl_easy_setopt(easy_, CURLOPT_OPENSOCKETDATA, this);
}

Transfer::~Transfer() {
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (url_ != nullptr) curl_url_cleanup(url_);
    curl_slist_free_all(headers_);
}

bool Transfer::set_url(const std::string& url, const UrlParts& parts) {
    url_ok_ = false;
    // One URL per Transfer: a second call fails with url_ok_ now false, so ready() turns false as
    // well.
    if (easy_ == nullptr || url_ != nullptr) return false;
    url_ = curl_url();
    if (url_ == nullptr || curl_url_set(url_, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    char* host = nullptr;
    if (curl_url_get(url_, CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) return false;
    std::string_view seen(host);
    // libcurl gives an IPv6 host in brackets, so `[::1]` is compared as `::1`.
    if (seen.size() >= 2 && seen.front() == '[' && seen.back() == ']') seen = seen.substr(1, seen.size() - 2);
    // Equal lengths plus a match at offset 0 mean the whole host matches; an empty host matches
    // only an empty one.
    url_ok_ = seen.size() == parts.host.size() && (seen.empty() || find_ci(seen, parts.host) == 0);
    curl_free(host);
    // libcurl gets the very handle that was checked, so it cannot parse the URL differently later.
    if (url_ok_) curl_easy_setopt(easy_, CURLOPT_CURLU, url_);
    return url_ok_;
}

void Transfer::add_header(std::string_view line) {
    // A NUL would also cut the line short once passed as a C string below.
    if (line.find_first_of("\r\n") != std::string_view::npos || line.find('\0') != std::string_view::npos) {
        setup_ok_ = false;  // would end the line and forge the next
        return;
    }
    // On failure the old list stays in headers_ and is still freed by the destructor.
    curl_slist* next = curl_slist_append(headers_, std::string(line).c_str());
    if (next == nullptr) {
        setup_ok_ = false;
        return;
    }
    headers_ = next;
}

void Transfer::keep_body(std::string* body, size_t cap, bool stop_at_head) {
    body_ = body;
    cap_ = cap;
    stop_at_head_ = stop_at_head;
}

bool Transfer::perform() {
    if (!ready()) return false;
    // Headers are attached only now, after every add_header call.
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    const CURLcode rc = curl_easy_perform(easy_);
    // A refused socket or a cancel fails the request whatever code libcurl returned.
    if (refused_at_connect_ || cancelled_) return false;
    // A deliberate stop returns 0 from on_body, which libcurl reports as CURLE_WRITE_ERROR;
    // stopped_ turns that into success.
    return rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && stopped_);
}

int Transfer::status() const {
    long code = 0;
    if (easy_ == nullptr || curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) return 0;
    return static_cast<int>(code);
}

size_t Transfer::stop() {
    stopped_ = true;
    return 0;  // short of any non-empty piece: libcurl ends the transfer
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    const size_t n = size * count;
    t.header_bytes_ += n;
    // Lines of every response, interim ones included, count toward HEADER_MAX_BYTES.
    if (t.header_bytes_ > HEADER_MAX_BYTES) return 0;  // fails the request
    const std::string_view line(data, n);
    // Only the first Location of each response counts; a new status line clears what an interim
    // response left.
    if (line.starts_with("HTTP/")) {  // a new response (interim or final) begins
        t.location_seen_ = false;
        t.location_.clear();
    } else if (!t.location_seen_ && find_ci(line, "location:") == 0) {
        t.location_seen_ = true;
        const std::string_view value = trim(line.substr(9));
        // A value over LOCATION_MAX_BYTES is dropped, leaving location_ empty while location_seen_
        // stays set.
        if (value.size() <= LOCATION_MAX_BYTES) t.location_.assign(value);
    }
    return n;
}

size_t Transfer::on_body(char* data, size_t size, size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    const size_t n = size * count;
    if (t.cancel_.load(std::memory_order_relaxed)) {
        t.cancelled_ = true;
        return 0;
    }
    if (n == 0) return 0;
    if (t.body_ == nullptr) return t.stop();
    const int status = t.status();
    if (status >= 300 && status <= 399) return t.stop();

    std::string& body = *t.body_;
    const size_t before = body.size();
    // min(cap_, before) keeps the subtraction from wrapping. Example: with cap 100, body 95 and a
    // piece of 20, 5 bytes go in and the cap stop follows.
    body.append(data, std::min(n, t.cap_ - std::min(t.cap_, before)));
    if (body.size() >= t.cap_) return t.stop();
    // A match that began earlier would have ended before this piece.
    const size_t from = before > HEAD_END.size() - 1 ? before - (HEAD_END.size() - 1) : 0;
    if (t.stop_at_head_ && find_ci(body, HEAD_END, from) != std::string::npos) return t.stop();
    return n;
}

int Transfer::on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(self);
    // A nonzero return aborts the transfer, and cancelled_ makes perform report failure.
    if (!t.cancel_.load(std::memory_order_relaxed)) return 0;
    t.cancelled_ = true;
    return 1;
}

curl_socket_t Transfer::on_open_socket(void* self, curlsocktype, curl_sockaddr* address) {
    auto& t = *static_cast<Transfer*>(self);
    // CURL_SOCKET_BAD fails this connect attempt, and refused_at_connect_ records why.
    if (t.check_connect_ && !connect_admits(&address->addr)) {
        t.refused_at_connect_ = true;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace orvane::server::link_preview
