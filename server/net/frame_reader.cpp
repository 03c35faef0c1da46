#include "server/net/frame_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orvane::server {

namespace {

uint32_t read_u32_le(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t read_u16_le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

void release_buffer(std::vector<uint8_t>& buf) { std::vector<uint8_t>().swap(buf); }

bool FrameReader::front_length(uint32_t& length) const {
    if (unconsumed() < 8) return false;
    length = read_u32_le(buf_.data() + consumed_);
    return true;
}

bool FrameReader::has_frame() const {
    if (oversized_) return true;
    uint32_t length = 0;
    if (!front_length(length)) return false;
    return length > max_payload_ || unconsumed() >= static_cast<size_t>(length) + 8;
}

size_t FrameReader::missing() const {
    if (oversized_) return 0;
    if (skip_left_ != 0) return skip_left_ + 8;
    uint32_t length = 0;
    if (!front_length(length)) return 8 - unconsumed();
    if (length > max_payload_) return 0;
    const size_t whole = static_cast<size_t>(length) + 8;
    return unconsumed() >= whole ? 0 : whole - unconsumed();
}

uint8_t* FrameReader::reserve_tail(size_t n) {
    reserved_from_ = buf_.size();
    const size_t need = reserved_from_ + n;
    if (need > buf_.capacity()) {
        // Doubling would leave up to half the room unused; a frame whose
        // length is known needs its own bytes and this read's piece at most.
        size_t room = std::max(need, 2 * buf_.capacity());
        uint32_t length = 0;
        if (front_length(length) && length <= max_payload_) {
            const size_t frame_end = consumed_ + 8 + static_cast<size_t>(length);
            if (frame_end > reserved_from_) room = std::max(need, std::min(room, frame_end + n));
        }
        buf_.reserve(room);
    }
    buf_.resize(need);
    return buf_.data() + reserved_from_;
}

void FrameReader::commit(size_t k) {
    buf_.resize(reserved_from_ + k);
    if (skip_left_ == 0 || k == 0) return;
    // The front of what arrived belongs to a skipped frame.
    const size_t drop = std::min(skip_left_, k);
    const auto at = buf_.begin() + static_cast<std::ptrdiff_t>(reserved_from_);
    buf_.erase(at, at + static_cast<std::ptrdiff_t>(drop));
    skip_left_ -= drop;
    if (buf_.size() == consumed_) {
        release_buffer(buf_);
        consumed_ = 0;
    }
}

void FrameReader::append(const uint8_t* data, size_t n) {
    if (n != 0) std::memcpy(reserve_tail(n), data, n);
}

FrameReader::Cut FrameReader::next(uint16_t& type, uint16_t& protocol, std::vector<uint8_t>& payload) {
    if (oversized_) return Cut::Oversized;
    if (unconsumed() < 8) return Cut::NeedMore;
    const uint8_t* head = buf_.data() + consumed_;
    const uint32_t length = read_u32_le(head);
    if (length > max_payload_) {
        std::fprintf(stderr, "[TCP] Oversized payload: %u bytes (closing connection)\n", length);
        release_buffer(buf_);
        consumed_ = 0;
        oversized_ = true;
        return Cut::Oversized;
    }
    const size_t whole = static_cast<size_t>(length) + 8;
    type = read_u16_le(head + 4);
    protocol = read_u16_le(head + 6);
    if (admit_ && !admit_(admit_ctx_, type, length)) {
        const size_t held = std::min(unconsumed(), whole);
        consumed_ += held;
        skip_left_ = whole - held;
        if (consumed_ == buf_.size()) {
            release_buffer(buf_);
            consumed_ = 0;
        }
        return Cut::Skipped;
    }
    if (unconsumed() < whole) return Cut::NeedMore;

    payload.assign(head + 8, head + 8 + length);
    consumed_ += whole;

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
