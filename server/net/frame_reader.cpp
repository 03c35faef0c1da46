/*
 * Keeps received stream bytes in one heap buffer: bytes before consumed_ are already cut, bytes
 * from consumed_ to size_ are held, and the room after size_ is free. Input enters through
 * reserve_tail and commit (append does both), and make_room compacts or regrows the buffer before
 * each reserve. next() reads headers from consumed_ and, for a refused frame, sets skip_left_,
 * which commit then uses to drop that frame's bytes as they arrive. trim() watches arrived_ and
 * window_peak_ (raised by make_room) to decide when release() frees the buffer.
 */
#include "server/net/frame_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/little_endian.h"

namespace orvane::server {

// Swapping with an empty temporary gives the capacity back; clear() would keep it.
void release_buffer(std::vector<uint8_t>& buf) { std::vector<uint8_t>().swap(buf); }

bool FrameReader::front_length(uint32_t& length) const {
    // The whole 8-byte header must be held, although the length is only its first four bytes.
    if (unconsumed() < 8) return false;
    length = get_u32_le(buf_.get() + consumed_);
    return true;
}

bool FrameReader::has_frame() const {
    if (oversized_) return true;
    uint32_t length = 0;
    if (!front_length(length)) return false;
    // An over-limit length counts as ready, so the caller reaches next() and gets Oversized
    // instead of waiting for bytes that will never be kept.
    return length > max_payload_ || unconsumed() >= static_cast<size_t>(length) + 8;
}

size_t FrameReader::missing() const {
    if (oversized_) return 0;
    // The rest of the skipped frame plus the next header, e.g. 100 bytes still to skip gives 108.
    if (skip_left_ != 0) return skip_left_ + 8;
    uint32_t length = 0;
    // E.g. 3 header bytes held gives 5.
    if (!front_length(length)) return 8 - unconsumed();
    if (length > max_payload_) return 0;
    const size_t whole = static_cast<size_t>(length) + 8;
    return unconsumed() >= whole ? 0 : whole - unconsumed();
}

void FrameReader::release() {
    buf_.reset();
    capacity_ = size_ = consumed_ = 0;
    window_peak_ = 0;
}

void FrameReader::make_room(size_t n) {
    const size_t held = unconsumed();
    window_peak_ = std::max(window_peak_, held + n);
    // With nothing held, the whole buffer is free, so the offsets restart at 0 without a copy.
    if (held == 0) size_ = consumed_ = 0;
    if (size_ + n <= capacity_) return;
    const size_t need = held + n;
    if (need <= capacity_) {
        // Only what is not cut yet moves: at most a frame's head and one piece.
        std::memmove(buf_.get(), buf_.get() + consumed_, held);
        consumed_ = 0;
        size_ = held;
        return;
    }
    // Doubling would leave up to half the room unused; a frame whose length
    // is known needs its own bytes and this read's piece at most.
    size_t room = std::max(need, 2 * capacity_);
    uint32_t length = 0;
    if (front_length(length) && length <= max_payload_) {
        const size_t frame_end = 8 + static_cast<size_t>(length);
        // E.g. capacity 32768, held 30000 of a frame with length 40000, n 8192: need is 38192,
        // doubling gives 65536, frame_end + n is 48200, so room is 48200.
        if (frame_end > held) room = std::max(need, std::min(room, frame_end + n));
    }
    // Left unzeroed: only bytes below size_ are ever read.
    auto grown = std::make_unique_for_overwrite<uint8_t[]>(room);
    if (held != 0) std::memcpy(grown.get(), buf_.get() + consumed_, held);
    buf_ = std::move(grown);
    capacity_ = room;
    consumed_ = 0;
    size_ = held;
}

uint8_t* FrameReader::reserve_tail(size_t n) {
    make_room(n);
    // Kept so that commit can set size_ back to just after the bytes actually filled.
    reserved_from_ = size_;
    size_ += n;
    return buf_.get() + reserved_from_;
}

void FrameReader::commit(size_t k) {
    size_ = reserved_from_ + k;
    arrived_ += k;
    if (skip_left_ == 0 || k == 0) return;
    // The front of what arrived belongs to a skipped frame.
    const size_t drop = std::min(skip_left_, k);
    uint8_t* at = buf_.get() + reserved_from_;
    // E.g. skip_left_ 100 and k 300: the first 100 bytes are dropped, the other 200 move to
    // reserved_from_, and size_ shrinks by 100.
    std::memmove(at, at + drop, k - drop);
    size_ -= drop;
    skip_left_ -= drop;
}

void FrameReader::append(const uint8_t* data, size_t n) {
    if (n == 0) return;
    std::memcpy(reserve_tail(n), data, n);
    commit(n);
}

FrameReader::Cut FrameReader::next(uint16_t& type, uint16_t& protocol, std::span<const uint8_t>& payload) {
    if (oversized_) return Cut::Oversized;
    if (unconsumed() < 8) return Cut::NeedMore;
    const uint8_t* head = buf_.get() + consumed_;
    const uint32_t length = get_u32_le(head);
    if (length > max_payload_) {
        std::fprintf(stderr, "[TCP] Oversized payload: %u bytes (closing connection)\n", length);
        // oversized_ is set after release(), so every later next() and has_frame() returns early
        // on it.
        release();
        oversized_ = true;
        return Cut::Oversized;
    }
    const size_t whole = static_cast<size_t>(length) + 8;
    type = get_u16_le(head + 4);
    protocol = get_u16_le(head + 6);
    // Runs whenever this header is at the front; a refused frame is cut at once.
    if (admit_ && !admit_(admit_ctx_, type, length)) {
        // E.g. whole 1008 with 300 held: consumed_ moves by 300 and skip_left_ becomes 708.
        const size_t held = std::min(unconsumed(), whole);
        consumed_ += held;
        skip_left_ = whole - held;
        return Cut::Skipped;
    }
    if (unconsumed() < whole) return Cut::NeedMore;
    // A view into buf_, which make_room may move and release() frees.
    payload = {head + 8, length};
    consumed_ += whole;
    return Cut::Frame;
}

void FrameReader::trim(int64_t now) {
    // Activity is found by comparing the commit counter, so commit needs no clock.
    if (arrived_ != arrived_seen_) {
        arrived_seen_ = arrived_;
        active_at_ = now;
    }
    const bool window_over = now - window_from_ >= TRIM_AFTER_MS;
    // Only when nothing is held, so no uncut byte is lost. E.g. capacity 200000 and a peak of
    // 60000 over a whole window: 200000 > 120000, so the buffer is freed.
    if (capacity_ != 0 && unconsumed() == 0 &&
        (now - active_at_ >= TRIM_AFTER_MS || (window_over && capacity_ > 2 * window_peak_)))
        release();
    if (window_over) {
        window_from_ = now;
        // The new window starts from what is held now; make_room raises it from there.
        window_peak_ = unconsumed();
    }
}

}  // namespace orvane::server
