// libFuzzer target for the rendezvous codec and hub. The whole input is first
// one frame for parse_frame; then it is read as a run of steps, each {u8
// connection and op, u8 time step, u16 length (little-endian), bytes}, on a
// hub with small limits (3 connections, 4 subscriptions, 64-byte payloads):
// op 0 opens, 1 closes, others send the bytes as a frame. Whatever arrives,
// nothing may crash, a hub frame must parse back, a Deliver never reaches its
// poster, only Full and NotAFrame close, and no limit is passed.
// Seeds: a session of subscribes and posts, bad frames and a flood.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "common/rendezvous.h"
#include "common/rendezvous_hub.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/seeds.h"

using namespace orvane;
using namespace orvane::rendezvous;

namespace {

using orvane::fuzz::require;

Limits small_limits() {
    Limits l;
    l.max_subscriptions = 4;
    l.max_payload = 64;
    l.max_connections = 3;
    return l;
}

std::string step(uint8_t conn, uint8_t op, uint8_t dt, const std::vector<uint8_t>& bytes) {
    std::string s;
    s += static_cast<char>(conn << 4 | op);
    s += static_cast<char>(dt);
    s += static_cast<char>(bytes.size() & 0xFF);
    s += static_cast<char>(bytes.size() >> 8);
    s.append(bytes.begin(), bytes.end());
    return s;
}

MailboxId box(uint8_t n) {
    MailboxId m{};
    m[0] = n;
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = fuzz::seed_dir();
    if (dir == nullptr) return 0;
    const std::string opened = step(1, 0, 0, {}) + step(2, 0, 0, {}) + step(3, 0, 0, {});
    fuzz::write_seed(dir, "session",
                     opened + step(1, 2, 1, sub_frame({box(1), box(2)}, false)) +
                         step(2, 2, 1, sub_frame({box(1)}, false)) + step(2, 2, 1, post_frame(box(1), std::vector<uint8_t>{1, 2, 3})) +
                         step(1, 2, 1, sub_frame({box(2)}, true)) + step(1, 1, 0, {}));
    std::string flood = opened + step(2, 2, 0, sub_frame({box(9)}, false));
    for (int i = 0; i < 70; ++i) flood += step(1, 2, i % 3 == 0 ? 1 : 0, post_frame(box(9), std::vector<uint8_t>{7}));
    fuzz::write_seed(dir, "flood", flood);
    fuzz::write_seed(dir, "bad", opened + step(1, 2, 0, {0x01, 0x00, 0x02, 0}) + step(4, 0, 0, {}) +
                                     step(1, 2, 0, {0x81, 0}) + step(1, 2, 0, std::vector<uint8_t>(90, 3)));
    std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Frame whole;
    if (parse_frame(data, size, whole) && (whole.type == 0x01 || whole.type == 0x02))
        require(size == 3 + 16 * whole.ids.size());

    Hub hub(small_limits());
    std::set<uint64_t> open;
    int64_t now = 1000;
    size_t at = 0;
    while (size - at >= 4) {
        const uint64_t conn = data[at] >> 4;
        const uint8_t op = data[at] & 0x0F;
        now += data[at + 1];
        const size_t len = std::min<size_t>(data[at + 2] | data[at + 3] << 8, size - at - 4);
        const uint8_t* bytes = data + at + 4;
        at += 4 + len;

        Hub::Result r;
        if (op == 0) {
            if (open.contains(conn)) continue;  // the server opens a connection once
            r = hub.open(conn);
            if (!r.close) open.insert(conn);
        } else if (op == 1) {
            hub.close(conn);
            open.erase(conn);
            continue;
        } else {
            r = hub.message(conn, bytes, len, now);
            if (!open.contains(conn)) require(r.out.empty());
        }
        Frame posted;
        const bool is_post = op > 1 && parse_frame(bytes, len, posted) && posted.type == 0x03;
        for (const Hub::Out& out : r.out) {
            Frame f;
            require(parse_frame(out.bytes.data(), out.bytes.size(), f));
            require(f.type >= 0x80);
            if (f.type == 0x81) {
                require(is_post && out.connection != conn && open.contains(out.connection));
                require(f.mailbox == posted.mailbox && f.payload == posted.payload);
            } else {
                require(out.connection == conn);
            }
        }
        if (r.close) {
            require(r.out.size() == 1 && r.out[0].bytes.size() >= 2 && (r.out[0].bytes[1] == 4 || r.out[0].bytes[1] == 5));
            hub.close(conn);
            open.erase(conn);
        }
        require(hub.connection_count() <= 3);
        require(hub.subscription_count(conn) <= 4);
    }
    return 0;
}
