// The NONCE values of the long-term credential exchange: each one carries
// the time it was made and a MAC under a key made at start, so a nonce is
// checked without keeping anything per request and spoofed requests grow no
// table. Valid LIFETIME_MS after it was made. Not thread-safe: the engine's
// thread owns it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::server {

class TurnNonces {
public:
    static constexpr int64_t LIFETIME_MS = 10 * 60 * 1000;

    TurnNonces();  // a fresh random key

    // A nonce made at `now_ms` (steady ms): 32 characters.
    std::string make(int64_t now_ms) const;
    // True when `nonce` was made by this key and is not older than LIFETIME_MS.
    bool fresh(std::string_view nonce, int64_t now_ms) const;

private:
    std::string mac(std::string_view time_hex) const;
    std::string key_;
};

}  // namespace orvane::server
