/*
 * Holds received bytes and cuts them into frames. Input arrives through append, or through
 * reserve_tail followed by commit. next() reads the header at consumed_, copies out a complete
 * payload and advances consumed_. A fully used buffer is then emptied, and a front of used bytes
 * past COMPACT_AT is erased.
 */
#include "server/core/frame_reader.h"

#include <cstdio>
#include <cstring>

namespace orvane::server {

namespace {

constexpr size_t kInitialReserve = 4096;
constexpr size_t kKeepCapacity = 256 * 1024;

uint32_t read_u32_le(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t read_u16_le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

void release_buffer(std::vector<uint8_t>& buf) {
    // A buffer past 256 KiB is swapped for a fresh 4 KiB one; a smaller buffer keeps its capacity
    // for reuse.
    if (buf.capacity() > kKeepCapacity) {
        std::vector<uint8_t> fresh;
        fresh.reserve(kInitialReserve);
        buf.swap(fresh);
    } else {
        buf.clear();
    }
}

FrameReader::FrameReader() { buf_.reserve(kInitialReserve); }

uint8_t* FrameReader::reserve_tail(size_t n) {
    reserved_from_ = buf_.size();
    buf_.resize(reserved_from_ + n);
    return buf_.data() + reserved_from_;
}

void FrameReader::commit(size_t k) { buf_.resize(reserved_from_ + k); }

void FrameReader::append(const uint8_t* data, size_t n) {
    if (n != 0) std::memcpy(reserve_tail(n), data, n);
}

FrameReader::Cut FrameReader::next(uint16_t& type, uint16_t& protocol, std::vector<uint8_t>& payload) {
    // Once set, this state is never cleared, so no later input is framed.
    if (oversized_) return Cut::Oversized;
    if (unconsumed() < 8) return Cut::NeedMore;
    const uint8_t* head = buf_.data() + consumed_;
    const uint32_t length = read_u32_le(head);
    if (length > MAX_PAYLOAD) {
        std::fprintf(stderr, "[TCP] Oversized payload: %u bytes (closing connection)\n", length);
        release_buffer(buf_);
        consumed_ = 0;
        oversized_ = true;
        return Cut::Oversized;
    }
    // For example, a length of 100 needs 108 unconsumed bytes before the frame is cut.
    if (unconsumed() < static_cast<size_t>(length) + 8) return Cut::NeedMore;

    type = read_u16_le(head + 4);
    protocol = read_u16_le(head + 6);
    payload.assign(head + 8, head + 8 + length);
    consumed_ += static_cast<size_t>(length) + 8;

    if (consumed_ == buf_.size()) {
        release_buffer(buf_);
        consumed_ = 0;
    } else if (consumed_ > COMPACT_AT) {
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(consumed_));
        consumed_ = 0;
    }
    return Cut::Frame;
}

}  // namespace orvane::server
