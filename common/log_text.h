// Text from outside (a file name a client chose) made safe for one log line:
// control bytes become '?', so no input can end a line or forge the next one.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

inline std::string log_text(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) c = '?';
    }
    return out;
}

}  // namespace orvane
