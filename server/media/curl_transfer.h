// One libcurl request of the HTTP client (http_client.h): the easy handle
// with the settings every request shares, its callbacks and what they saw.
// A Transfer lives on the calling thread's stack for one request only.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::server::link_preview {

struct UrlParts;

struct TransferLimits {
    long connect_ms;  // connect, TLS handshake included
    long stall_s;     // send and receive: under 1 byte/s for this long ends it
    long total_ms;    // the whole request
};

class Transfer {
public:
    // `check_connect`: refuse a socket to any non-public address (unless a
    // proxy from the environment applies: libcurl then connects only to it).
    Transfer(const UrlParts& target, const TransferLimits& limits, const char* user_agent, bool check_connect,
             const std::atomic<bool>& cancel);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // False when the handle could not be set up or a header line holds CR or LF.
    bool ready() const { return easy_ != nullptr && setup_ok_ && url_ok_; }
    CURL* easy() { return easy_; }
    // The URL to request. False (and the request fails) when libcurl would
    // read another host out of it than `parts` (the screened one) holds.
    bool set_url(const std::string& url, const UrlParts& parts);
    void add_header(std::string_view line);

    // Keep up to `cap` body bytes in `body`, stopping after "</head>" when
    // asked; without a sink the body is not read at all. A 3xx body is never kept.
    void keep_body(std::string* body, size_t cap, bool stop_at_head);

    // Runs the request. True when it ended well or we stopped it on purpose.
    bool perform();
    int status() const;  // 0 when none was read
    const std::string& location() const { return location_; }
    bool refused_at_connect() const { return refused_at_connect_; }

private:
    static size_t on_header(char* data, size_t size, size_t count, void* self);
    static size_t on_body(char* data, size_t size, size_t count, void* self);
    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static curl_socket_t on_open_socket(void* self, curlsocktype purpose, curl_sockaddr* address);
    size_t stop();

    CURL* easy_ = nullptr;
    CURLU* url_ = nullptr;
    bool url_ok_ = false;
    curl_slist* headers_ = nullptr;
    bool setup_ok_ = true;  // protocols restricted, header lines clean
    std::string proxy_;
    const std::atomic<bool>& cancel_;
    bool check_connect_ = false;
    bool refused_at_connect_ = false;
    bool cancelled_ = false;
    bool stopped_ = false;  // a deliberate stop: cap, "</head>", 3xx, unread body
    size_t header_bytes_ = 0;
    bool location_seen_ = false;
    std::string location_;
    std::string* body_ = nullptr;
    size_t cap_ = 0;
    bool stop_at_head_ = false;
};

// Tests only: see http_client.h.
bool connect_admits(const struct sockaddr* address);
void set_connect_admits_loopback(bool on);
void set_ca_file(const std::string& path);

}  // namespace orvane::server::link_preview
