// A port free a moment ago, chosen below the kernel's range for automatic
// ports: a port the kernel handed out once can be handed to another
// program's socket before the test binds it again, one outside that range
// only by a program that asks for it by number.
#pragma once

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>

namespace orvane::test {

// `type` is SOCK_STREAM or SOCK_DGRAM; 0 when none was found.
inline uint16_t free_port_below_automatic(int type) {
    int automatic_low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> automatic_low;
    const int low = 10000;
    if (automatic_low <= low + 1000) automatic_low = 65535;  // an unusual range: take any
    std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> in_range(low, automatic_low - 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const uint16_t port = static_cast<uint16_t>(in_range(pick));
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (free) return port;
    }
    return 0;
}

inline uint16_t free_udp_port() { return free_port_below_automatic(SOCK_DGRAM); }

}  // namespace orvane::test
