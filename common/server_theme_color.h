// One colour override of the server theme: a colour name and RGBA in 0..1
// (values are passed on as configured, not clamped).
#pragma once

#include <string>

namespace orvane {

struct ServerThemeColor {
    std::string name;
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;

    bool operator==(const ServerThemeColor&) const = default;
};

}  // namespace orvane
