// The rendezvous mailbox relay; made on the first rendezvous frame.
#pragma once

namespace orvane::server::rendezvous {

class Hub {
public:
    Hub() = default;
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;
};

}  // namespace orvane::server::rendezvous
