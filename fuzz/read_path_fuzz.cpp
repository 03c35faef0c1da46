// libFuzzer target for the socket read path of a live server: bytes written
// into a session's socket, read and cut into frames by the connection
// manager's pass, each frame through the first-frame version check into
// dispatch. The first input byte picks the session (bit 0: a logged-in
// member, else a visitor) and how the rest is split into writes; the rest is
// the byte stream. The session must never hold more unread input than its
// limits allow: for a visitor about one largest visitor frame.
// Seeds: a greeting-sized exchange, a stream of many frames, an oversized
// header, a wrong version.
#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/protocol/auth_records.h"
#include "fuzz/live_server.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/seeds.h"
#include "server/net/visitor_limits.h"

using namespace orvane;
using orvane::fuzz::ClientSession;
using orvane::fuzz::Live;
using orvane::server::TcpConnection;

namespace {

using orvane::fuzz::require;

std::string frame(uint16_t type, const std::string& payload, uint16_t protocol = PROTOCOL_VERSION) {
    BinaryWriter w;
    w.write_raw(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
    const std::vector<uint8_t> f = build_packet(type, w, protocol);
    return std::string(f.begin(), f.end());
}

// Unread input a session may hold: one frame at its limit, a read piece
// behind it, and for a member one read budget.
size_t input_bound(const ClientSession& s) {
    if (s.authenticated) return TcpConnection::MAX_UNCONSUMED;
    return server::VISITOR_MAX_PAYLOAD + 8 + 2 * TcpConnection::READ_PIECE;
}

// One main-loop pass without waiting.
void pass(Live& l) {
    l.server->connections->poll(
        0,
        [&l](ClientSession& s, uint16_t type, uint16_t protocol, std::span<const uint8_t> payload) {
            l.server->on_frame(s, type, protocol, payload);
        },
        [&l](ClientSession& s) { l.server->handle_disconnect(s); });
    l.finish_pass();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = orvane::fuzz::seed_dir();
    if (dir == nullptr) return 0;
    BinaryWriter login;
    serialize(login, AuthLoginRequest{"fuzzer", "credential-of-fuzzer", "", ""});
    const std::string login_payload(login.data().begin(), login.data().end());
    const std::string ping = frame(0x0610, std::string(8, '\1'));
    std::string many;
    for (int i = 0; i < 300; ++i) many += ping;
    orvane::fuzz::write_seed(dir, "login", "\x10" + frame(0x0100, login_payload) + ping);
    orvane::fuzz::write_seed(dir, "many-member", "\x31" + many);
    orvane::fuzz::write_seed(dir, "many-visitor", "\x30" + many);
    orvane::fuzz::write_seed(dir, "oversized", std::string("\x02") + ping + std::string("\xff\xff\x10\0\x00\x01\x06\0", 8));
    orvane::fuzz::write_seed(dir, "version", "\x04" + frame(0x0100, login_payload, 5));
    std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Live& l = orvane::fuzz::live();
    const uint8_t flags = data[0];
    const uint32_t id = ((flags & 1) ? l.member() : l.visitor()).id;
    const int fd = l.far_ends.at(id);
    const size_t piece = 1 + static_cast<size_t>(flags >> 1) * 97;
    size_t sent = 1;
    // Writes until the stream is in or the session is gone; a full socket
    // is emptied by the next pass, as a real peer's would be.
    for (int rounds = 0; sent < size && rounds < 100000; ++rounds) {
        const ClientSession* s = l.server->connections->get_session(id);
        if (s == nullptr) break;
        const ssize_t n = ::send(fd, data + sent, std::min(piece, size - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) sent += static_cast<size_t>(n);
        pass(l);
        if (const ClientSession* after = l.server->connections->get_session(id))
            require(after->connection->unconsumed_bytes() <= input_bound(*after));
    }
    // Frames left for later passes are served in order until none remain.
    for (int rounds = 0; rounds < 100000; ++rounds) {
        const ClientSession* s = l.server->connections->get_session(id);
        if (s == nullptr || !s->connection->has_frame()) break;
        pass(l);
    }
    return 0;
}
