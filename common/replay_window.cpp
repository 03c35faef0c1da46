/*
 * Accepts or refuses sequence numbers against a 256-bit history kept as eight 32-bit words. The
 * first sequence seeds the window; a newer one slides the history up by its distance; an older one
 * within reach is checked and marked in place.
 */
#include "common/replay_window.h"

namespace orvane {

void ReplayWindow::shift(uint32_t by) {
    const uint32_t words = by / 32;
    const uint32_t bits = by % 32;
    // Walks from the top word down, so every source word (index at most i) is read before it is
    // overwritten; e.g. by = 33 gives words = 1, bits = 1, so word 3 takes word 2 shifted left 1
    // plus the top bit of word 1.
    for (int i = static_cast<int>(bitmap_.size()) - 1; i >= 0; --i) {
        const int from = i - static_cast<int>(words);
        uint32_t w = 0;
        if (from >= 0) {
            w = bitmap_[from] << bits;
            // The high bits of the next lower word move up into this one.
            if (bits != 0 && from >= 1) w |= bitmap_[from - 1] >> (32 - bits);
        }
        bitmap_[i] = w;
    }
}

bool ReplayWindow::accept(uint32_t sequence) {
    if (!initialised_) {
        initialised_ = true;
        highest_ = sequence;
        bitmap_.fill(0);
        set_bit(0);
        return true;
    }
    // Signed distance survives wrap-around: highest 0xFFFFFFFE and sequence 2 give d = 4, a newer
    // sequence.
    const int32_t d = static_cast<int32_t>(sequence - highest_);
    if (d > 0) {
        if (static_cast<uint32_t>(d) >= SIZE)
            bitmap_.fill(0);
        else
            shift(static_cast<uint32_t>(d));
        set_bit(0);
        highest_ = sequence;
        return true;
    }
    // Here d <= 0, so age is -d; d = 0 gives age 0, whose bit is always set, so a repeat of
    // highest is refused.
    const uint32_t age = highest_ - sequence;
    if (age >= SIZE || bit(age)) return false;
    set_bit(age);
    return true;
}

}  // namespace orvane
