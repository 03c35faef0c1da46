// Strong random bytes from OpenSSL. A failing random source is not survivable:
// the process prints "[Crypto] FATAL: RAND_bytes failed" and aborts, so no
// caller ever sees a random failure. Thread-safe.
#pragma once

#include <cstdint>

#include "common/session_token.h"

namespace orvane::crypto {

void random_bytes(uint8_t* out, uint64_t length);

// 16 random bytes, never all zero (an all-zero draw becomes 01 00 .. 00).
SessionToken generate_session_token();

}  // namespace orvane::crypto
