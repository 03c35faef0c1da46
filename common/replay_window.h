// Anti-replay window of one datagram stream: remembers which of the last 256
// sequence numbers were taken, so that every sequence is accepted at most once
// and reordering of up to 255 places is tolerated. Sequences wrap past
// 2^32 - 1 to 0: a sequence counts as newer when it lies less than 2^31 ahead.
//
// Not thread-safe: its owner serialises access.
#pragma once

#include <array>
#include <cstdint>

namespace orvane {

class ReplayWindow {
public:
    static constexpr uint32_t SIZE = 256;  // sequences remembered, `highest` included

    // True when the sequence is new (and records it); false for a duplicate or
    // one more than 255 behind `highest`. A refusal leaves the window unchanged.
    bool accept(uint32_t sequence);

    bool initialised() const { return initialised_; }
    uint32_t highest() const { return highest_; }

private:
    bool bit(uint32_t age) const { return (bitmap_[age / 32] >> (age % 32)) & 1u; }
    void set_bit(uint32_t age) { bitmap_[age / 32] |= 1u << (age % 32); }
    // Bit i becomes bit i + by (1..255); bits pushed past 255 are lost.
    void shift(uint32_t by);

    bool initialised_ = false;
    uint32_t highest_ = 0;
    // Bit i (word i / 32, bit i % 32) set: sequence highest - i was accepted.
    std::array<uint32_t, SIZE / 32> bitmap_{};
};

}  // namespace orvane
