/*
 * Runs the relay provider. send reads the devices on the calling thread and, after commit,
 * enqueues a Delivery on a bounded deque. One worker thread, started by the constructor, pops
 * deliveries under mutex_ and POSTs each as JSON with libcurl. The destructor sets stop_ and a
 * give-up time, then joins the worker. The same atomic give-up time is polled by curl's progress
 * callback to cut a transfer in flight.
 */
#include "server/integrations/relay_push_provider.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/clock.h"
#include "server/db/pass_transaction.h"

namespace orvane::server {

namespace {

bool is_loopback_host(std::string host) {
    // A bracketed IPv6 literal such as [::1] is unwrapped first, so inet_pton sees ::1.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// The answer body is not wanted.
size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

// Cuts a transfer still under way when the shutdown drain runs out.
int check_give_up(void* give_up_at, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return makes libcurl abort the transfer. While give_up_at holds INT64_MAX, the
    // check never fires.
    return steady_ms() >= static_cast<std::atomic<int64_t>*>(give_up_at)->load() ? 1 : 0;
}

// Owns one easy handle and its header list, so both are freed on every return from deliver_one.
// handle is null when curl_easy_init fails.
struct Easy {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~Easy() {
        curl_slist_free_all(headers);
        if (handle != nullptr) curl_easy_cleanup(handle);
    }
};

}  // namespace

bool relay_url_acceptable(const std::string& url) {
    CURLU* parts = curl_url();
    if (parts == nullptr) return false;
    bool ok = false;
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_set(parts, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parts, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parts, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        const std::string s = scheme;
        ok = s == "https" || (s == "http" && is_loopback_host(host));
    }
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(parts);
    return ok;
}

RelayPushProvider::RelayPushProvider(std::string relay_url, std::string relay_secret, std::string bundle_id,
                                     Database& db, Options options)
    : relay_url_(std::move(relay_url)),
      relay_secret_(std::move(relay_secret)),
      bundle_id_(std::move(bundle_id)),
      db_(db),
      options_(std::move(options)),
      worker_([this] { worker_loop(); }) {}

RelayPushProvider::~RelayPushProvider() {
    {
        MutexLock lock(mutex_);
        // The deadline counts from the start of destruction. It is set together with stop_ under
        // the lock, so the woken worker sees both.
        give_up_at_ms_ = steady_ms() + options_.drain_deadline.count();
        stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void RelayPushProvider::send(const PushNotification& notification) {
    std::vector<push::PushDevice> devices = push::devices_of(db_, notification.user_id, bundle_id_);
    if (devices.empty()) return;  // nobody to wake
    // The lambda is mutable so that the captured Delivery can be moved into enqueue instead of
    // copied.
    after_commit(db_, [this, d = Delivery{notification, std::move(devices)}]() mutable { enqueue(std::move(d)); });
}

void RelayPushProvider::enqueue(Delivery delivery) {
    bool dropped = false;
    {
        MutexLock lock(mutex_);
        // At capacity the oldest entry goes before the new one is added, so with queue_max 1000
        // the 1001st delivery pushes out the first.
        if (queue_.size() >= options_.queue_max) {
            queue_.pop_front();
            dropped = true;
        }
        queue_.push_back(std::move(delivery));
    }
    wake_.notify_one();
    uint64_t unlogged = 0;
    if (dropped && drop_log_.due(steady_ms(), unlogged))
        std::fprintf(stderr, "[push] Relay queue full (%zu): dropped the oldest notification (+%llu more since the last line)\n",
                     options_.queue_max, static_cast<unsigned long long>(unlogged));
}

void RelayPushProvider::worker_loop() {
    for (;;) {
        Delivery next;
        {
            UniqueLock lock(mutex_);
            while (!stop_ && queue_.empty()) wake_.wait(lock);
            // An empty queue here means stop_ is set, since the wait only ends on stop_ or a
            // non-empty queue.
            if (queue_.empty()) return;  // stopped and drained
            // Checked before each item. A transfer already under way is not stopped here; only
            // check_give_up can cut it.
            if (stop_ && steady_ms() >= give_up_at_ms_) {
                std::fprintf(stderr, "[push] Shutdown drain ran out of time: %zu notification(s) dropped\n",
                             queue_.size());
                queue_.clear();
                return;
            }
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        // Delivery runs outside the lock, so the network never blocks enqueue on the main thread.
        deliver_one(next);
    }
}

std::string RelayPushProvider::request_body(const std::string& bundle_id, const Delivery& delivery) {
    const PushNotification& n = delivery.notification;
    nlohmann::json devices = nlohmann::json::array();
    for (const push::PushDevice& d : delivery.devices)
        devices.push_back({{"token", d.token}, {"platform", d.platform}, {"env", d.env}});
    nlohmann::json data = nlohmann::json::object();
    for (const auto& [key, value] : n.data) data[key] = value;
    const nlohmann::json body = {
        {"bundle_id", bundle_id}, {"devices", devices}, {"title", n.title},   {"body", n.body},
        {"category", n.category}, {"channel_id", n.channel_id}, {"badge", n.badge}, {"data", data},
    };
    // Names come from members: a byte that is not UTF-8 is replaced, never thrown on.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void RelayPushProvider::deliver_one(const Delivery& delivery) {
    const std::string body = request_body(bundle_id_, delivery);
    Easy easy;
    if (easy.handle == nullptr) return;
    const std::string bearer = "Authorization: Bearer " + relay_secret_;
    easy.headers = curl_slist_append(easy.headers, "Content-Type: application/json");
    easy.headers = curl_slist_append(easy.headers, bearer.c_str());
    // An empty Expect header stops curl from sending Expect: 100-continue and waiting on the relay
    // before it posts the body.
    easy.headers = curl_slist_append(easy.headers, "Expect:");
    CURL* h = easy.handle;
    curl_easy_setopt(h, CURLOPT_URL, relay_url_.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
    // Redirects are not followed, so the bearer secret only goes to the configured URL. A 3xx
    // answer is logged as a refusal.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options_.timeout_ms);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, options_.timeout_ms);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "MivraPush/1.0");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
    // POSTFIELDS does not copy the data, so body must outlive curl_easy_perform; it does, as a
    // local of this function.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard_body);
    // Progress callbacks are off by default. Turning them on is what lets check_give_up run during
    // the transfer.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &check_give_up);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &give_up_at_ms_);

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // Only a clean transfer with a 2xx status counts as success. Anything else falls through to
    // the rate-limited log below.
    if (rc == CURLE_OK && status >= 200 && status < 300) return;
    uint64_t unlogged = 0;
    if (!failure_log_.due(steady_ms(), unlogged)) return;
    // The URL may carry credentials of its own: only the outcome is printed.
    if (rc != CURLE_OK)
        std::fprintf(stderr, "[push] Relay delivery failed: %s (+%llu more failures since the last line)\n",
                     curl_easy_strerror(rc), static_cast<unsigned long long>(unlogged));
    else
        std::fprintf(stderr, "[push] Relay refused a notification: HTTP %ld (+%llu more failures since the last line)\n",
                     status, static_cast<unsigned long long>(unlogged));
}

}  // namespace orvane::server
