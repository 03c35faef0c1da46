// The webhook figure of orvane_pressure: a legitimate sender's deliveries
// while squatters without a token try to hold every slot of the incoming
// webhook listener. Each case runs on a fresh server with one webhook row
// written beside it; two squatter connections per address (or as many as
// asked), each opened again as soon as the server closes it:
//   idle         connects and sends nothing (not even a TLS hello)
//   slow         a request line, then a header line a second
//   trickle      the request head a byte a second (over TLS, the bytes of
//                its sealed record one at a time)
//   head-stall   a whole head announcing 1000 bytes of body, then nothing
//   body-trickle that head, then one body byte a second
//   get-hold     a GET, refused at once; its answered socket is kept open
//                while the next connection is made at once
//   token-hold   the same with a post under a wrong token
// from 4 and from 8 loopback addresses, plain and TLS.
#pragma once

#include <string>

namespace orvane::bench {

// Prints one line per case: the sender's 204 answers out of `posts`, one
// post every 200 ms after the squatters are in, what became of the others,
// the squatters' connection attempts and the load average.
// `only_kind`, when not empty, names the one squatter kind to run;
// `only_addresses`, when above 0, the one address count (else 4 and 8);
// `lanes_each`, the squatter connections per address.
void webhook_squatters(const std::string& binary, int posts, const std::string& only_kind, int only_addresses,
                       int lanes_each = 2);

}  // namespace orvane::bench
