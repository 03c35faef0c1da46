/*
 * Implements the bench's member client and its helpers. connect_from opens a blocking TCP
 * connection from a chosen loopback source. open() adds a TLS handshake, then makes the socket
 * non-blocking and waits for the server's greeting. Outgoing bytes wait in out_ via queue() and
 * leave through flush(), while incoming bytes pass through read_available() into feed(), which
 * turns them into frames in the inbox. pump() serves both directions with one poll, and send(),
 * await() and answers() loop over it with deadlines, so the client keeps reading even while its
 * writes stall.
 */
#include "bench/pressure_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "common/binary_reader.h"
#include "common/protocol/auth_records.h"
#include "common/protocol/presence_records.h"

namespace orvane::bench {

namespace {
constexpr size_t INBOX_LIMIT = 4096;  // kept frames nobody awaited are dropped oldest first
}

// Joins the first three fields of /proc/loadavg with spaces; when the file can't be read, the
// result is just two spaces.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

Client::Client(SSL_CTX* ctx) : ctx_(ctx) {}

// The SSL object is freed before the socket it uses is closed.
Client::~Client() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
}

// TCP_NODELAY sends small frames at once; the timeouts bound the blocking connect and the TLS
// handshake in open(), which run before the socket turns non-blocking.
int connect_from(uint32_t source, uint16_t port, int timeout_s) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{timeout_s, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Binding to `source` spreads connections over distinct loopback addresses; the local port
    // stays zero, so the kernel picks it.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(source);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool Client::open(uint16_t port, uint32_t source) {
    fd_ = connect_from(source, port, 30);
    if (fd_ < 0) return dead_ = true, false;
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    // Partial writes let SSL_write report progress in pieces, and a moving buffer is needed
    // because queue() may reallocate out_ between a WANT_WRITE and the retry.
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_connect(ssl_) != 1) return dead_ = true, false;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    return await(MessageType::ServerHello, 10000).has_value();
}

// Parses the stream into frames whose 8-byte header starts with a u32 payload length and a u16
// type. A header split over calls is carried in head_got_: for example, 5 bytes then 10 first
// stores 5, then takes 3 more, parses, and starts the payload.
void Client::feed(const uint8_t* p, size_t n) {
    bytes_in_ += n;
    while (n > 0) {
        if (!in_payload_) {
            const size_t take = std::min(n, sizeof head_ - head_got_);
            std::memcpy(head_ + head_got_, p, take);
            head_got_ += take;
            p += take;
            n -= take;
            if (head_got_ < sizeof head_) return;
            BinaryReader r(head_, sizeof head_);
            left_ = r.read_u32();
            current_ = Frame{r.read_u16(), {}};
            // Frames of skipped types are counted but never stored, so their payload is not
            // reserved either.
            keep_ = !skipped.contains(current_.type);
            if (keep_) current_.payload.reserve(left_);
            in_payload_ = true;
            head_got_ = 0;
        }
        // A zero-length payload completes in this same pass, even when the header ended the chunk.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(n, left_));
        if (keep_) current_.payload.insert(current_.payload.end(), p, p + take);
        p += take;
        n -= take;
        left_ -= take;
        if (left_ == 0) {
            in_payload_ = false;
            ++frames_in_;
            ++counts_[current_.type];
            if (keep_) {
                inbox_.push_back(std::move(current_));
                if (inbox_.size() > INBOX_LIMIT) inbox_.pop_front();
            }
        }
    }
}

// Reads in 64 KiB chunks. WANT_READ or WANT_WRITE means nothing more is there now; any other
// result, including the peer's close, marks the client dead.
bool Client::read_available(size_t at_most) {
    if (dead_) return false;
    uint8_t chunk[1 << 16];
    for (size_t got = 0; got < at_most;) {
        const int n = SSL_read(ssl_, chunk, static_cast<int>(std::min(sizeof chunk, at_most - got)));
        if (n > 0) {
            feed(chunk, static_cast<size_t>(n));
            got += static_cast<size_t>(n);
            continue;
        }
        const int err = SSL_get_error(ssl_, n);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return true;
        dead_ = true;
        return false;
    }
    return true;
}

// Writes at most 1 MiB per SSL_write. On WANT_* the rest stays pending, and once everything is
// written the buffer is reset.
bool Client::flush() {
    while (!dead_ && out_off_ < out_.size()) {
        const size_t chunk = std::min<size_t>(out_.size() - out_off_, 1 << 20);
        const int n = SSL_write(ssl_, out_.data() + out_off_, static_cast<int>(chunk));
        if (n > 0) {
            out_off_ += static_cast<size_t>(n);
            continue;
        }
        const int err = SSL_get_error(ssl_, n);
        if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ) return true;
        dead_ = true;
    }
    if (out_off_ == out_.size()) {
        out_.clear();
        out_off_ = 0;
    }
    return !dead_;
}

void Client::queue(const std::vector<uint8_t>& bytes) {
    // Compaction only happens once more than 16 MiB has already been written, so small sends don't
    // shift the buffer each time.
    if (out_off_ > (1 << 24)) {  // keep the buffer from growing with what was written
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_off_));
        out_off_ = 0;
    }
    out_.insert(out_.end(), bytes.begin(), bytes.end());
}

// Flushes first. TLS bytes already decrypted and buffered would not wake poll, so they are read
// directly. POLLOUT is asked for only while output is pending, and a poll that reports nothing
// returns true.
bool Client::pump(int timeout_ms) {
    if (dead_) return false;
    if (!flush()) return false;
    if (SSL_pending(ssl_) > 0) return read_available();
    pollfd p{fd_, static_cast<short>(POLLIN | (output_pending() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return true;
    // Hang-up and error also go to the read, so SSL_read can find the close and mark the client
    // dead.
    if (p.revents & (POLLIN | POLLHUP | POLLERR))
        if (!read_available()) return false;
    return flush();
}

// The timeout measures stalls, not the total time: `last` resets whenever out_off_ advances, so a
// slow server that takes something every few seconds never trips 30000 ms.
bool Client::send(const std::vector<uint8_t>& bytes, int timeout_ms) {
    queue(bytes);
    auto last = Clock::now();
    while (!dead_ && output_pending()) {
        const size_t before = out_off_;
        if (!pump(100)) return false;
        if (out_off_ != before || !output_pending()) last = Clock::now();
        else if (ms_since(last) > timeout_ms) return false;
    }
    return !dead_;
}

// The inbox is searched before each pump. The +1 keeps a remaining fraction of a millisecond from
// turning into a zero-wait poll that spins.
std::optional<Frame> Client::await(MessageType type, int timeout_ms) {
    const auto t0 = Clock::now();
    const auto wanted = static_cast<uint16_t>(type);
    for (;;) {
        const auto at = std::find_if(inbox_.begin(), inbox_.end(), [&](const Frame& f) { return f.type == wanted; });
        if (at != inbox_.end()) {
            Frame f = std::move(*at);
            inbox_.erase(at);
            return f;
        }
        const double left = timeout_ms - ms_since(t0);
        if (left <= 0 || !pump(static_cast<int>(std::min(left, 100.0)) + 1)) return std::nullopt;
    }
}

// Ping ids start above 2^40 and rise, so pongs to older pings are skipped by the id check. The
// wait starts after send() finishes, so the whole call can take up to twice `timeout_ms`.
bool Client::answers(int timeout_ms) {
    const int64_t id = ++ping_;
    if (!send(frame_of(MessageType::HeartbeatPing, HeartbeatPing{id}), timeout_ms)) return false;
    const auto t0 = Clock::now();
    for (;;) {
        const double left = timeout_ms - ms_since(t0);
        if (left <= 0) return false;
        auto f = await(MessageType::HeartbeatPong, static_cast<int>(left));
        if (!f) return false;
        BinaryReader r(f->payload);
        if (r.read_i64() == id) return true;
    }
}

// Shuts down both directions but releases nothing; the destructor frees the socket and the SSL
// object.
void Client::shut() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

// The credential is derived from the name, so log_in can repeat it later; the call succeeds only
// when the server reports success.
bool register_account(Client& c, const std::string& name) {
    if (!c.send(frame_of(MessageType::AuthRegisterRequest, AuthRegisterRequest{name, "credential-of-" + name, ""})))
        return false;
    auto reply = c.await(MessageType::AuthRegisterResponse, 30000);
    if (!reply) return false;
    AuthRegisterResponse r;
    BinaryReader rd(reply->payload);
    return deserialize(rd, r) && r.success;
}

bool log_in(Client& c, const std::string& name) {
    if (!c.send(frame_of(MessageType::AuthLoginRequest, AuthLoginRequest{name, "credential-of-" + name, "", ""})))
        return false;
    auto reply = c.await(MessageType::AuthLoginResponse, 30000);
    if (!reply) return false;
    AuthLoginResponse r;
    BinaryReader rd(reply->payload);
    if (!deserialize(rd, r) || !r.success) return false;
    // user_id is set only after a successful, fully parsed reply.
    c.user_id = r.user_id;
    return true;
}

}  // namespace orvane::bench
