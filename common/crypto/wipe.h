// Overwrites secrets with zeros in a way the optimiser cannot drop
// (OPENSSL_cleanse). Used on copies of password hashes, one-time-code secrets
// and device-token bytes once they have served. The length is kept; only the
// bytes are cleared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane::crypto {

void secure_wipe(void* data, size_t length);
void secure_wipe(std::string& s);
void secure_wipe(std::vector<uint8_t>& v);

}  // namespace orvane::crypto
