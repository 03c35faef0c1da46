// The TLS visitor flood of orvane_pressure: idle TLS connections from
// 127.30.x.y (5 per address), each reopened as soon as the server closes it,
// while fresh members log in one after another from addresses of their own,
// one try each. Printed: the flood's connects, the fresh logins that
// succeeded, and what the server logged meanwhile.
#pragma once

#include <openssl/ssl.h>

#include "bench/pressure_arena.h"

namespace orvane::bench {

// Begins `a` and floods it with `slots` connections for at most
// `max_seconds`, then ends it.
void visitor_flood(Arena& a, SSL_CTX* ctx, int slots, int max_seconds);

// Begins `a`, then `visitors` plain TCP connections from 127.0.0.1 ..
// 127.0.0.<addresses>, evenly over `seconds`, each closed as soon as it is
// open (before any TLS handshake); prints the lines and bytes the server
// logged meanwhile, and ends `a`.
void visitor_drops(Arena& a, int visitors, int addresses, int seconds);

}  // namespace orvane::bench
