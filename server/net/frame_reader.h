// Cuts a byte stream into frames: 8-byte header (u32 payload length, u16 type,
// u16 protocol field, all little-endian), then the payload. Holds the bytes
// received and not yet cut; no socket, no I/O, so any byte stream can be fed in.
//
// A header that announces more than the payload limit (MAX_PAYLOAD unless the
// owner set a lower one) ends the stream for good: the rest cannot be framed,
// so the held bytes are dropped and every later call of next() reports
// Oversized.
//
// A frame its type does not admit (the owner's admit test, asked once at its
// header) is skipped: the bytes held are dropped and the rest of it is
// discarded as it arrives, never buffered, so a frame far over its type's
// bound costs no memory and no copy.
//
// Memory: once a frame's header is known, the buffer grows to hold that frame
// and one more read piece, never to the next power of two beyond it. The
// buffer keeps its room across frames (a stream of large frames reuses it, and
// reads go into it without zeroing it first); trim() gives it back once it has
// received nothing, or been far larger than its use, for TRIM_AFTER_MS, so an
// idle connection holds no buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace orvane::server {

// Empties `buf` and gives its memory back: an idle connection holds no
// buffer, so a burst leaves nothing behind once it has drained (output: by
// the first flush that finds nothing new).
void release_buffer(std::vector<uint8_t>& buf);

class FrameReader {
public:
    static constexpr uint32_t MAX_PAYLOAD = 16777216;
    // Unconsumed input above this means the owner should drop the sender.
    static constexpr size_t MAX_UNCONSUMED = 33554432;
    // A buffer idle, or more than twice the most it held, this long is given back (ms).
    static constexpr int64_t TRIM_AFTER_MS = 25;

    enum class Cut : uint8_t { Frame, NeedMore, Oversized, Skipped };
    // Whether a frame of `type` with `length` bytes of payload may be read;
    // false skips it (the test logs why). `ctx` as given to set_admit.
    using Admit = bool (*)(void* ctx, uint16_t type, uint32_t length);

    // Frames announcing more than `limit` bytes of payload (at most
    // MAX_PAYLOAD) are refused from the next header on.
    void set_max_payload(uint32_t limit) { max_payload_ = limit < MAX_PAYLOAD ? limit : MAX_PAYLOAD; }
    uint32_t max_payload() const { return max_payload_; }
    void set_admit(Admit admit, void* ctx) {
        admit_ = admit;
        admit_ctx_ = ctx;
    }

    // Room for `n` more bytes at the end of the held input, not zeroed;
    // commit(k) then keeps the first k (k <= n) of them and drops the rest.
    // Call nothing else in between.
    uint8_t* reserve_tail(size_t n);
    void commit(size_t k);
    void append(const uint8_t* data, size_t n);

    // Cuts the next complete frame into the out-parameters. The payload is a
    // view into the buffer, valid until the next call of a non-const member:
    // whoever needs its bytes longer copies them. Skipped: a frame the admit
    // test refused (type and protocol are set).
    Cut next(uint16_t& type, uint16_t& protocol, std::span<const uint8_t>& payload);

    // Gives the buffer back when nothing arrived for TRIM_AFTER_MS and
    // nothing is held, or when it stayed over twice the most it held for as
    // long; `now` in ms of any steady clock. Invalidates a payload view.
    void trim(int64_t now);

    // next() would return a frame or Oversized without more input.
    bool has_frame() const;
    // Bytes still missing before the frame at the front is complete (its
    // header first); 0 when it is complete or refused.
    size_t missing() const;
    size_t unconsumed() const { return size_ - consumed_; }
    size_t capacity() const { return capacity_; }
    bool overflowed() const { return unconsumed() > MAX_UNCONSUMED; }
    bool oversized() const { return oversized_; }
    bool skipping() const { return skip_left_ != 0; }

private:
    // Payload length of the header at the front; false when fewer than 8 bytes are held.
    bool front_length(uint32_t& length) const;
    // Makes room for `n` bytes after the held input: the consumed front is
    // dropped first, the buffer grows only when that is not enough.
    void make_room(size_t n);
    void release();

    std::unique_ptr<uint8_t[]> buf_;
    size_t capacity_ = 0;
    size_t size_ = 0;      // bytes in buf_, consumed ones included
    size_t consumed_ = 0;  // bytes at the front already cut
    size_t reserved_from_ = 0;  // size before the last reserve_tail
    bool oversized_ = false;
    uint32_t max_payload_ = MAX_PAYLOAD;
    size_t skip_left_ = 0;  // bytes of a skipped frame still to arrive
    Admit admit_ = nullptr;
    void* admit_ctx_ = nullptr;
    // For trim(): bytes committed ever, the count it last saw, when it saw
    // them change, the most held (with the room asked) since the window began.
    uint64_t arrived_ = 0;
    uint64_t arrived_seen_ = 0;
    int64_t active_at_ = 0;
    int64_t window_from_ = 0;
    size_t window_peak_ = 0;
};

}  // namespace orvane::server
