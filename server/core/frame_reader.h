// Cuts a byte stream into frames: 8-byte header (u32 payload length, u16 type,
// u16 protocol field, all little-endian), then the payload. Holds the bytes
// received and not yet cut; no socket, no I/O, so any byte stream can be fed in.
//
// A header that announces more than MAX_PAYLOAD ends the stream for good: the
// rest cannot be framed, so the held bytes are dropped and every later call of
// next() reports Oversized.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane::server {

// Empties `buf`; one that grew past 256 KiB (a burst, a large frame) gives its
// memory back, so idle connections stay small.
void release_buffer(std::vector<uint8_t>& buf);

class FrameReader {
public:
    static constexpr uint32_t MAX_PAYLOAD = 16777216;
    // Unconsumed input above this means the owner should drop the sender.
    static constexpr size_t MAX_UNCONSUMED = 33554432;
    // Consumed bytes at the front are moved out once they pass this.
    static constexpr size_t COMPACT_AT = 65535;

    enum class Cut : uint8_t { Frame, NeedMore, Oversized };

    FrameReader();

    // Room for `n` more bytes at the end of the held input; commit(k) then
    // keeps the first k (k <= n) of them and drops the rest. Call nothing else
    // in between.
    uint8_t* reserve_tail(size_t n);
    void commit(size_t k);
    void append(const uint8_t* data, size_t n);

    // Cuts the next complete frame into the out-parameters.
    Cut next(uint16_t& type, uint16_t& protocol, std::vector<uint8_t>& payload);

    size_t unconsumed() const { return buf_.size() - consumed_; }
    bool overflowed() const { return unconsumed() > MAX_UNCONSUMED; }
    bool oversized() const { return oversized_; }

private:
    std::vector<uint8_t> buf_;
    size_t consumed_ = 0;
    size_t reserved_from_ = 0;  // size before the last reserve_tail
    bool oversized_ = false;
};

}  // namespace orvane::server
