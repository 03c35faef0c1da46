// Which server-wide mute flags a mute change touches. Travels as its byte and
// is not range-checked on the way in: values above 3 touch no flag.
#pragma once

#include <cstdint>

namespace orvane::server {

enum class MuteType : uint8_t {
    Text = 0,
    Voice = 1,
    Both = 2,  // text and voice
    Soundboard = 3,
};

}  // namespace orvane::server
