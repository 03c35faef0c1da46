// One accepted client connection, plain or TLS: input cut into frames by a
// FrameReader, and a write queue of whole frames. Non-blocking; nothing here waits.
//
// The write queue is a list of chunks: small frames are copied into buffers of
// the connection's own (so a pass's replies leave in few writes), while a large
// frame is queued as a reference to one immutable buffer that every receiver of
// a broadcast shares; it is freed when the last receiver has sent it.
//
// Thread rules: one thread at a time, the main thread's or one it waits for
// (the flush helpers of connection_manager.h).
// A connection whose failed() is true, or whose socket is closed, is finished
// and must be dropped by its owner; failed is never cleared. A failure on
// input (an oversized frame, too much unread input) leaves the output usable,
// so replies already queued can still leave with one last flush.
#pragma once

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "common/socket_util.h"
#include "server/net/frame_reader.h"

namespace orvane::server {

// A complete frame (header and payload) that several write queues may hold.
using SharedFrame = std::shared_ptr<const std::vector<uint8_t>>;

class TcpConnection {
public:
    static constexpr size_t READ_PIECE = 8192;
    // At most this much is read per read_available call, so frames are cut as
    // they arrive: a valid sender then never holds more than one incomplete
    // frame plus one budget of unconsumed input, far below MAX_UNCONSUMED.
    static constexpr size_t READ_BUDGET = 1024 * 1024;
    static constexpr size_t MAX_UNCONSUMED = FrameReader::MAX_UNCONSUMED;
    static constexpr uint32_t MAX_PAYLOAD = FrameReader::MAX_PAYLOAD;
    static constexpr size_t MAX_UNSENT = 33554432;
    // A refilled write buffer starts at the size it last drained at, up to
    // this, so a steady stream of broadcasts is not regrown by doubling.
    static constexpr size_t RESERVE_LIMIT = 256 * 1024;
    // Frames are copied into an own buffer while it stays within this; a
    // buffer is freed once sent, so sent bytes never pile up at its front.
    static constexpr size_t OWN_CHUNK_LIMIT = RESERVE_LIMIT;
    // A shared frame at least this long is queued by reference, a shorter one copied.
    static constexpr size_t SHARE_FROM = 4096;

    // Frames and unsent output are bounded by MAX_PAYLOAD and MAX_UNSENT
    // until the owner lowers them (a visitor) or raises them back.
    void set_limits(uint32_t max_payload, size_t max_unsent);
    // The test each frame's header passes before its bytes are kept
    // (frame_reader.h); a frame it refuses is skipped unread.
    void set_frame_admit(FrameReader::Admit admit, void* ctx) { frames_.set_admit(admit, ctx); }
    uint32_t max_payload() const { return frames_.max_payload(); }
    size_t max_unsent() const { return max_unsent_; }

    // Application bytes (after TLS decryption, before encryption) of every
    // client connection since start; read by the health report.
    static std::atomic<uint64_t> total_bytes_in;
    static std::atomic<uint64_t> total_bytes_out;

    explicit TcpConnection(SocketHandle socket);
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Starts the server side of a TLS handshake; false when `ctx` is null, the
    // session cannot be made or the first handshake step fails.
    bool init_tls(SSL_CTX* ctx);
    // 1: no handshake in progress or just completed; 0: waiting for the peer;
    // -1: failed (the connection is marked failed, handshake_failed()).
    int continue_handshake();
    // Moves a pending handshake on: -1 the connection cannot carry data, 0 the
    // handshake is still under way (nothing to do yet), 1 ready for data.
    int ready_for_data();
    // Reads what the socket holds, up to READ_BUDGET; under a lowered payload
    // limit (a visitor) only what completes the frame at hand and one piece
    // more, so a visitor never holds much beyond one frame. False means
    // finished (peer closed, error, failed handshake, more than MAX_UNCONSUMED
    // unconsumed).
    bool read_available();
    // Cuts the next complete frame; false when none is complete or when the
    // header announced more than MAX_PAYLOAD (the connection is then failed).
    // The payload views the read buffer until the next read, cut or trim.
    bool try_extract_message(uint16_t& type, uint16_t& protocol, std::span<const uint8_t>& payload);
    // Gives an idle read buffer back (FrameReader::trim); `now` in steady ms.
    void trim_input(int64_t now) { frames_.trim(now); }
    // Appends one complete frame. When the unsent bytes would exceed
    // max_unsent() the frame is not queued and the connection is marked failed:
    // a client that silently misses a record would go out of sync, so it is
    // dropped and reconnects instead. Returns whether the frame was queued.
    bool queue_send(const std::vector<uint8_t>& frame) { return queue_send(frame.data(), frame.size()); }
    bool queue_send(const uint8_t* data, size_t len);
    // The same for a frame other connections may hold too (never null).
    bool queue_send(const SharedFrame& frame);
    // Sends the released unsent bytes until none are left, the socket is
    // full or `max_bytes` have left (under TLS a whole record at least: a
    // retried write is never shorter than the one it retries); false means
    // finished. A call that finds the buffer empty (nothing queued since the
    // last one drained it) gives its memory back.
    bool flush_writes(size_t max_bytes = SIZE_MAX);
    // Frames queued while *held is true are held (null: never held), each
    // marked with *cause: the request it answers, 0 when none is known.
    void follow_hold(const bool* held, const uint64_t* cause) {
        hold_ = held;
        cause_ = cause;
    }
    void release_held();
    // Drops the held frames whose cause `keep` refuses (frames are whole);
    // the others, in their order, may leave.
    void cut_held(const std::function<bool(uint64_t cause)>& keep);
    // Sends the TLS close notification (best effort), frees the TLS session
    // and closes the socket.
    void close();

    SocketHandle socket() const { return socket_; }
    bool is_open() const { return socket_ != INVALID_SOCKET_HANDLE; }
    bool failed() const { return failure_ != Failure::None; }
    // The output still works: not failed, or failed on input only.
    bool can_flush() const { return is_open() && failure_ != Failure::Output; }
    // A complete frame (or an oversized header) is waiting to be cut.
    bool has_frame() const { return frames_.has_frame(); }
    bool established() const { return established_; }
    bool handshaking() const { return handshaking_; }
    // The TLS handshake failed (the connection is failed too); nothing was printed.
    bool handshake_failed() const { return handshake_failed_; }
    bool wants_write() const { return wants_write_; }
    bool is_tls() const { return ssl_ != nullptr; }
    // Off for a connection accepted while its accept line was only counted, so
    // a flood of visitors prints no line per handshake either.
    void set_log_handshake(bool on) { log_handshake_ = on; }
    size_t unsent_bytes() const { return queued_ - sent_; }  // held ones included
    size_t sendable_bytes() const { return released_ - sent_; }
    // The peer awaits what is queued so far: the answer to its request is
    // among it. awaited_bytes() is what must still leave, released, for the
    // answer to reach it (0 once it has).
    void await_reply() { awaited_ = queued_; }
    size_t awaited_bytes() const { return awaited_ > sent_ ? std::min(awaited_, released_) - sent_ : 0; }
    size_t unconsumed_bytes() const { return frames_.unconsumed(); }
    // Decrypted input the TLS layer holds that the socket will not signal.
    bool has_buffered_input() const;

private:
    enum class Failure : uint8_t { None, Input, Output };

    // One piece of the write queue: a shared frame, or frames copied in.
    struct Chunk {
        SharedFrame shared;
        std::vector<uint8_t> own;
        const uint8_t* data() const { return shared ? shared->data() : own.data(); }
        size_t size() const { return shared ? shared->size() : own.size(); }
    };

    bool tls_would_retry(int ret);  // the library only wants to read or write
    // Whether `len` more bytes fit the unsent bound; marks the connection failed if not.
    bool room_for(size_t len);
    void queued(size_t len);  // counts bytes just appended, released unless held
    void pop_sent_chunk();
    // Removes the queued bytes [begin, end): whole frames, all held.
    void erase_queued(size_t begin, size_t end);

    SocketHandle socket_;
    FrameReader frames_;
    std::deque<Chunk> out_;
    // Byte counts from the start of out_.front(): sent_ <= released_ <= queued_.
    size_t queued_ = 0;
    size_t sent_ = 0;
    size_t released_ = 0;
    std::vector<uint8_t> spare_;    // the last drained own buffer, kept for the next frames
    size_t last_drained_size_ = 0;  // the last own buffer's size when it drained
    const bool* hold_ = nullptr;
    const uint64_t* cause_ = nullptr;
    // The held bytes, [released_, queued_), as runs of one cause each, in the
    // byte counts above.
    struct HeldRun {
        size_t begin, end;
        uint64_t cause;
    };
    std::vector<HeldRun> held_runs_;
    size_t awaited_ = 0;  // end of the awaited answer, in the byte counts above
    size_t max_unsent_ = MAX_UNSENT;
    bool established_ = false;
    bool handshaking_ = false;
    bool handshake_failed_ = false;
    bool log_handshake_ = true;
    bool wants_write_ = false;
    Failure failure_ = Failure::None;
    bool tls_dead_ = false;  // fatal TLS error or peer closed: no close notify
    SSL* ssl_ = nullptr;
};

}  // namespace orvane::server
