#include "server/net/tcp_connection.h"

#include <openssl/err.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace orvane::server {

namespace {
// The largest plaintext one TLS record carries (bytes).
constexpr size_t RECORD_PIECE = 16384;
}  // namespace

std::atomic<uint64_t> TcpConnection::total_bytes_in{0};
std::atomic<uint64_t> TcpConnection::total_bytes_out{0};

TcpConnection::TcpConnection(SocketHandle socket) : socket_(socket) {}

TcpConnection::~TcpConnection() { close(); }

void TcpConnection::set_limits(uint32_t max_payload, size_t max_unsent) {
    frames_.set_max_payload(max_payload);
    max_unsent_ = std::min(max_unsent, MAX_UNSENT);
}

bool TcpConnection::init_tls(SSL_CTX* ctx) {
    if (ctx == nullptr) return false;
    ssl_ = SSL_new(ctx);
    if (ssl_ == nullptr) {
        std::fprintf(stderr, "[TLS] SSL_new failed\n");
        return false;
    }
    SSL_set_fd(ssl_, socket_);
    // Partial writes let one flush send what fits; the write buffer may move
    // between a write that asked to be retried and its retry. Idle sessions
    // give their record buffers back.
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                           SSL_MODE_RELEASE_BUFFERS);
    // One socket read takes whatever records have arrived, not a header and
    // then a body per record (has_buffered_input sees what is read ahead).
    SSL_set_read_ahead(ssl_, 1);
    SSL_set_accept_state(ssl_);
    handshaking_ = true;
    return continue_handshake() != -1;
}

int TcpConnection::continue_handshake() {
    if (!handshaking_) return 1;
    wants_write_ = false;
    ERR_clear_error();
    int ret = SSL_do_handshake(ssl_);
    if (ret == 1) {
        established_ = true;
        handshaking_ = false;
        if (log_handshake_) std::printf("[TLS] Handshake complete: %s\n", SSL_get_cipher_name(ssl_));
        return 1;
    }
    int err = SSL_get_error(ssl_, ret);
    if (err == SSL_ERROR_WANT_READ) return 0;
    if (err == SSL_ERROR_WANT_WRITE) {
        wants_write_ = true;
        return 0;
    }
    // A visitor that closes or sends anything but TLS ends here; its owner
    // counts it (accept_gate.h), so the reason is not kept.
    ERR_clear_error();
    handshaking_ = false;
    handshake_failed_ = true;
    tls_dead_ = true;
    failure_ = Failure::Output;
    return -1;
}

bool TcpConnection::tls_would_retry(int ret) {
    int err = SSL_get_error(ssl_, ret);
    if (err == SSL_ERROR_WANT_READ) return true;
    if (err == SSL_ERROR_WANT_WRITE) {
        wants_write_ = true;
        return true;
    }
    // Peer closed (close notify or EOF) or a fatal error: no close notify
    // may follow.
    tls_dead_ = true;
    ERR_clear_error();
    return false;
}

int TcpConnection::ready_for_data() {
    if (!can_flush()) return -1;
    if (handshaking_) {
        const int hs = continue_handshake();
        if (hs <= 0) return hs;
    }
    return is_tls() && !established_ ? -1 : 1;
}

bool TcpConnection::read_available() {
    if (failed()) return false;
    const int ready = ready_for_data();
    if (ready <= 0) return ready == 0;
    if (established_) wants_write_ = false;

    size_t budget = max_payload() < MAX_PAYLOAD ? frames_.missing() + READ_PIECE : READ_BUDGET;
    while (budget > 0) {
        // While more than a piece of a frame is missing, a read takes up to
        // a whole TLS record (not half of one) and stops at the frame's end.
        const size_t piece = std::clamp(frames_.missing(), READ_PIECE, RECORD_PIECE);
        uint8_t* dst = frames_.reserve_tail(piece);
        ssize_t n;
        if (established_) {
            ERR_clear_error();
            int r = SSL_read(ssl_, dst, static_cast<int>(piece));
            if (r <= 0) {
                frames_.commit(0);
                return tls_would_retry(r);
            }
            n = r;
        } else {
            n = ::recv(socket_, dst, piece, 0);
            if (n <= 0) {
                frames_.commit(0);
                if (n == 0) return false;
                if (errno == EINTR) continue;
                return errno == EAGAIN || errno == EWOULDBLOCK;
            }
        }
        frames_.commit(static_cast<size_t>(n));
        total_bytes_in.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
        budget -= std::min(budget, static_cast<size_t>(n));
        if (frames_.overflowed()) {
            std::fprintf(stderr, "[TCP] Read buffer overflow (%zu bytes), closing\n", unconsumed_bytes());
            failure_ = Failure::Input;
            return false;
        }
    }
    return true;
}

bool TcpConnection::try_extract_message(uint16_t& type, uint16_t& protocol, std::span<const uint8_t>& payload) {
    if (failed()) return false;
    for (;;) {
        switch (frames_.next(type, protocol, payload)) {
        case FrameReader::Cut::Frame: return true;
        case FrameReader::Cut::NeedMore: return false;
        case FrameReader::Cut::Skipped: continue;  // the next frame may be held already
        case FrameReader::Cut::Oversized: break;
        }
        failure_ = Failure::Input;
        return false;
    }
}

bool TcpConnection::room_for(size_t len) {
    if (failed() || !is_open()) return false;
    if (unsent_bytes() + len > max_unsent_) {
        std::fprintf(stderr, "[TCP] Write buffer overflow (%zu + %zu bytes), closing\n", unsent_bytes(), len);
        failure_ = Failure::Output;
        return false;
    }
    return true;
}

void TcpConnection::queued(size_t len) {
    const size_t begin = queued_;
    queued_ += len;
    if (hold_ == nullptr || !*hold_) {
        release_held();
        return;
    }
    const uint64_t cause = cause_ ? *cause_ : 0;
    if (!held_runs_.empty() && held_runs_.back().cause == cause && held_runs_.back().end == begin)
        held_runs_.back().end = queued_;
    else
        held_runs_.push_back({begin, queued_, cause});
}

void TcpConnection::release_held() {
    released_ = queued_;
    held_runs_.clear();
}

bool TcpConnection::queue_send(const uint8_t* data, size_t len) {
    if (!room_for(len)) return false;
    if (out_.empty() || out_.back().shared ||
        (!out_.back().own.empty() && out_.back().own.size() + len > OWN_CHUNK_LIMIT)) {
        out_.emplace_back();
        std::vector<uint8_t>& own = out_.back().own;
        own.swap(spare_);
        if (own.capacity() == 0) own.reserve(std::max(len, std::min(last_drained_size_, RESERVE_LIMIT)));
    }
    std::vector<uint8_t>& own = out_.back().own;
    own.insert(own.end(), data, data + len);
    queued(len);
    return true;
}

bool TcpConnection::queue_send(const SharedFrame& frame) {
    if (frame->size() < SHARE_FROM) return queue_send(frame->data(), frame->size());
    if (!room_for(frame->size())) return false;
    out_.push_back(Chunk{frame, {}});
    queued(frame->size());
    return true;
}

void TcpConnection::cut_held(const std::function<bool(uint64_t cause)>& keep) {
    // From the back, so the offsets of the runs still to visit hold.
    for (auto run = held_runs_.rbegin(); run != held_runs_.rend(); ++run)
        if (!keep(run->cause)) erase_queued(run->begin, run->end);
    release_held();
    if (out_.empty()) sent_ = 0;
}

void TcpConnection::erase_queued(size_t begin, size_t end) {
    // Held bytes lie past released_, so nothing sent (nor a retried TLS
    // write's bytes) is touched; a shared chunk is one frame, cut whole.
    size_t chunk_end = queued_;
    for (size_t i = out_.size(); i-- > 0 && begin < chunk_end;) {
        Chunk& chunk = out_[i];
        const size_t chunk_begin = chunk_end - chunk.size();
        const size_t from = std::max(begin, chunk_begin), to = std::min(end, chunk_end);
        if (from < to) {
            if (chunk.shared || (from == chunk_begin && to == chunk_end))
                out_.erase(out_.begin() + static_cast<std::ptrdiff_t>(i));
            else
                chunk.own.erase(chunk.own.begin() + static_cast<std::ptrdiff_t>(from - chunk_begin),
                                chunk.own.begin() + static_cast<std::ptrdiff_t>(to - chunk_begin));
        }
        chunk_end = chunk_begin;
    }
    queued_ -= end - begin;
    if (awaited_ >= end) awaited_ -= end - begin;
    else if (awaited_ > begin) awaited_ = begin;
}

void TcpConnection::pop_sent_chunk() {
    Chunk& front = out_.front();
    queued_ -= front.size();
    released_ -= front.size();
    awaited_ -= std::min(awaited_, front.size());
    for (HeldRun& run : held_runs_) {
        run.begin -= front.size();
        run.end -= front.size();
    }
    sent_ = 0;
    if (!front.shared) {
        last_drained_size_ = front.own.size();
        front.own.clear();
        if (front.own.capacity() <= RESERVE_LIMIT) spare_.swap(front.own);
    }
    out_.pop_front();
}

bool TcpConnection::flush_writes(size_t max_bytes) {
    const int ready = ready_for_data();
    if (ready <= 0) return ready == 0;
    // A read that wanted to write is retried by the next read; keeping the
    // flag would only keep the socket in the write set.
    wants_write_ = false;
    // A drained buffer is kept for the next pass's frames (freeing it each
    // pass had the allocator hand the pages back and fault them in again); a
    // connection given nothing since its last flush is quiet and lets it go.
    if (out_.empty()) {
        release_buffer(spare_);
        return true;
    }
    // TLS takes one record per write: it goes on until all is sent, the
    // socket is full or the budget is spent, so the bytes past the first
    // record do not wait a pass. A write is never longer than the front
    // chunk's released bytes, and the front chunk only grows until it is sent
    // whole; a TLS write is offered a record's worth even past the budget. So
    // a retried SSL_write sees the same bytes, at least as many as before.
    size_t budget = max_bytes;
    while (sendable_bytes() > 0 && budget > 0) {
        const Chunk& front = out_.front();
        const uint8_t* src = front.data() + sent_;
        const size_t want = std::min(std::min(front.size(), released_) - sent_,
                                     established_ ? std::max(budget, RECORD_PIECE) : budget);
        size_t n;
        if (established_) {
            ERR_clear_error();
            int r = SSL_write(ssl_, src, static_cast<int>(std::min<size_t>(want, INT_MAX)));
            if (r <= 0) return tls_would_retry(r);
            n = static_cast<size_t>(r);
        } else {
            ssize_t r;
            do {
                r = ::send(socket_, src, want, MSG_NOSIGNAL);
            } while (r < 0 && errno == EINTR);
            if (r == 0) return true;
            if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
            n = static_cast<size_t>(r);
        }
        total_bytes_out.fetch_add(n, std::memory_order_relaxed);
        budget -= std::min(budget, n);
        sent_ += n;
        if (sent_ == front.size()) pop_sent_chunk();
        if (!established_ && n < want) break;  // a short plain send means the socket is full
    }
    return true;
}

void TcpConnection::close() {
    if (ssl_ != nullptr) {
        if (established_ && !tls_dead_) {
            ERR_clear_error();
            SSL_shutdown(ssl_);  // best effort: the socket is non-blocking
        }
        SSL_free(ssl_);
        ssl_ = nullptr;
        ERR_clear_error();
    }
    established_ = false;
    handshaking_ = false;
    wants_write_ = false;
    close_socket(socket_);
    socket_ = INVALID_SOCKET_HANDLE;
}

bool TcpConnection::has_buffered_input() const {
    return ssl_ != nullptr && established_ && !failed() && SSL_has_pending(ssl_) == 1;
}

}  // namespace orvane::server
