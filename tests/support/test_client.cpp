/*
 * Wraps one nonblocking socket, optionally with an OpenSSL session, and turns every wait into a
 * loop of a nonblocking attempt, a deadline check and idle(), which either runs the pump or polls
 * the socket for up to 10 ms. Incoming bytes collect in in_ through read_some, and
 * next_buffered_frame cuts whole frames off its front; await_frame and await_close drive those
 * reads. release resets every piece of connection state, so connect can be repeated on one object
 * and close and abort both end with it.
 */
#include "tests/support/test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include "common/socket_util.h"

namespace orvane::test {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadline_after(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

}  // namespace

TestClient::TestClient() { ignore_sigpipe(); }

TestClient::~TestClient() { release(); }

void TestClient::release() {
    // The session is freed before its context, and both before the socket they use; the buffer and
    // close flag are reset so a later connect starts clean.
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
    ssl_ = nullptr;
    ctx_ = nullptr;
    fd_ = -1;
    in_.clear();
    peer_closed_ = false;
}

void TestClient::idle(short events) {
    // With a pump the requested events are ignored; the poll result is unused because every caller
    // retries anyway.
    if (pump_) {
        pump_();
        return;
    }
    pollfd p{fd_, events, 0};
    ::poll(&p, 1, 10);
}

bool TestClient::connect(uint16_t port, const Options& options) {
    release();
    // Nonblocking, so connect returns EINPROGRESS and the loop below can run the pump while an
    // in-process server accepts.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return false;
    set_nodelay(fd_);
    if (!options.source_address.empty()) {
        sockaddr_in local{};
        if (!resolve_host(options.source_address, 0, local) ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            release();
            return false;
        }
    }
    sockaddr_in addr{};
    resolve_host("127.0.0.1", port, addr);
    // One deadline covers both the TCP connect and the TLS handshake.
    const auto deadline = deadline_after(options.timeout_ms);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) {
            release();
            return false;
        }
        for (;;) {
            pollfd p{fd_, POLLOUT, 0};
            // Writability means the connect finished, successfully or not; SO_ERROR then tells a
            // refusal from success.
            if (::poll(&p, 1, 0) == 1) break;
            if (Clock::now() > deadline) {
                release();
                return false;
            }
            idle(POLLOUT);
        }
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            release();
            return false;
        }
    }
    if (!options.tls) return true;

    ctx_ = SSL_CTX_new(TLS_client_method());
    if (ctx_ == nullptr) return false;
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    if (options.max_tls_version != 0) {
        SSL_CTX_set_max_proto_version(ctx_, options.max_tls_version);
        // Below TLS 1.2 the floor drops to TLS 1.0 and the security level to 0, so with
        // TLS1_1_VERSION the client offers 1.0 to 1.1 instead of refusing its own hello.
        if (options.max_tls_version < TLS1_2_VERSION) {
            SSL_CTX_set_min_proto_version(ctx_, TLS1_VERSION);
            SSL_CTX_set_security_level(ctx_, 0);
            SSL_CTX_set_cipher_list(ctx_, "DEFAULT:@SECLEVEL=0");
        }
    }
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    // Partial writes let SSL_write report progress per record, and the moving-buffer mode allows a
    // retry from a different address with the same bytes, as send_raw does.
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_connect_state(ssl_);
    for (;;) {
        ERR_clear_error();
        int r = SSL_connect(ssl_);
        if (r == 1) return true;
        int err = SSL_get_error(ssl_, r);
        // Only WANT_READ or WANT_WRITE means retry; any other error, or the deadline, clears the
        // error queue and drops the connection.
        if ((err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) || Clock::now() > deadline) {
            ERR_clear_error();
            release();
            return false;
        }
        idle(err == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN);
    }
}

// One read of up to 16384 bytes into in_; a retry stores in want_ what to wait for, since a TLS
// read may need to write.
TestClient::Io TestClient::read_some() {
    uint8_t buf[16384];
    if (ssl_ != nullptr) {
        ERR_clear_error();
        int r = SSL_read(ssl_, buf, sizeof buf);
        if (r > 0) {
            in_.insert(in_.end(), buf, buf + r);
            return Io::Done;
        }
        int err = SSL_get_error(ssl_, r);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            want_ = err == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
            return Io::Retry;
        }
        ERR_clear_error();
        // Any other outcome, a clean end included, counts as the peer having closed.
        peer_closed_ = true;
        return Io::Closed;
    }
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
        in_.insert(in_.end(), buf, buf + n);
        return Io::Done;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        want_ = POLLIN;
        return Io::Retry;
    }
    peer_closed_ = true;
    return Io::Closed;
}

bool TestClient::next_buffered_frame(Frame& out) {
    // The header starts with a payload length, then type and protocol; with length 5 the frame
    // waits until the header plus 5 bytes are buffered, and in_ stays untouched until then.
    if (in_.size() < FRAME_HEADER_SIZE) return false;
    BinaryReader r(in_.data(), FRAME_HEADER_SIZE);
    const uint32_t length = r.read_u32();
    if (in_.size() < FRAME_HEADER_SIZE + length) return false;
    out.type = r.read_u16();
    out.protocol = r.read_u16();
    out.payload.assign(in_.begin() + FRAME_HEADER_SIZE, in_.begin() + FRAME_HEADER_SIZE + length);
    in_.erase(in_.begin(), in_.begin() + FRAME_HEADER_SIZE + length);
    return true;
}

std::optional<Frame> TestClient::await_frame(int timeout_ms, std::optional<uint16_t> type) {
    if (fd_ < 0) return std::nullopt;
    const auto deadline = deadline_after(timeout_ms);
    Frame f;
    for (;;) {
        // Buffered frames of another type are consumed and dropped here.
        while (next_buffered_frame(f)) {
            if (!type || f.type == *type) return f;
        }
        if (peer_closed_) return std::nullopt;
        Io io = read_some();
        // After a close the loop returns to parse what is still buffered, and only then reports
        // nothing.
        if (io == Io::Closed) continue;  // frames already buffered still count
        if (io == Io::Retry) {
            // The deadline is checked only when a read would block.
            if (Clock::now() > deadline) return std::nullopt;
            idle(want_);
        }
    }
}

bool TestClient::send_frame(uint16_t type, const BinaryWriter& payload, uint16_t protocol) {
    return send_raw(build_packet(type, payload, protocol));
}

bool TestClient::send_raw(const std::vector<uint8_t>& bytes, int timeout_ms) {
    return send_raw(bytes.data(), bytes.size(), timeout_ms);
}

bool TestClient::send_raw(const uint8_t* data, size_t len, int timeout_ms) {
    if (fd_ < 0) return false;
    const auto deadline = deadline_after(timeout_ms);
    size_t off = 0;
    while (off < len) {
        short wait_for = POLLOUT;
        if (ssl_ != nullptr) {
            ERR_clear_error();
            // SSL_write takes an int length, so large buffers go in INT_MAX pieces.
            int r = SSL_write(ssl_, data + off, static_cast<int>(std::min<size_t>(len - off, INT_MAX)));
            if (r > 0) {
                off += static_cast<size_t>(r);
                continue;
            }
            int err = SSL_get_error(ssl_, r);
            if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
                ERR_clear_error();
                return false;
            }
            // A TLS write that needs to read waits for input instead.
            if (err == SSL_ERROR_WANT_READ) wait_for = POLLIN;
        } else {
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a signal.
            ssize_t n = ::send(fd_, data + off, len - off, MSG_NOSIGNAL);
            if (n > 0) {
                off += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        }
        if (Clock::now() > deadline) return false;
        idle(wait_for);
    }
    return true;
}

bool TestClient::await_close(int timeout_ms) {
    if (fd_ < 0) return true;
    const auto deadline = deadline_after(timeout_ms);
    while (!peer_closed_) {
        Io io = read_some();
        // Data is thrown away as it arrives; only the close matters.
        in_.clear();
        if (io == Io::Retry) {
            if (Clock::now() > deadline) return false;
            idle(want_);
        }
    }
    return true;
}

void TestClient::close() {
    // The close notify is sent once without waiting for the peer's reply, and only while the peer
    // has not closed.
    if (ssl_ != nullptr && !peer_closed_) {
        ERR_clear_error();
        SSL_shutdown(ssl_);
    }
    release();
}

void TestClient::abort() {
    if (fd_ >= 0) {
        // Linger on with a zero time-out makes the close send a reset and drop unsent data;
        // release skips SSL_shutdown.
        linger l{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    release();
}

int TestClient::tls_version() const { return ssl_ != nullptr ? SSL_version(ssl_) : 0; }

std::string TestClient::cipher() const { return ssl_ != nullptr ? SSL_get_cipher_name(ssl_) : ""; }

}  // namespace orvane::test
