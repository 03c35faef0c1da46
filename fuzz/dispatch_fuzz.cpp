// libFuzzer target for dispatch with the live handlers: one in-process server
// in a temporary folder (plain TCP, ephemeral ports), a visitor session and a
// logged-in administrator, each on a socket pair whose far end is drained.
// Input: one byte of flags (bit 0: send as the member, bit 1: a wrong protocol
// version on a fresh session's first frame), the message type (u16 LE), then
// the payload. A session a handler removed is replaced for the next input.
// Seeds: a sample of every record a client may send, as visitor and as member.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/protocol/carried_records.h"
#include "fuzz/live_server.h"
#include "fuzz/seeds.h"

using namespace orvane;
using orvane::fuzz::ClientSession;
using orvane::fuzz::Live;

namespace {

template <class T>
std::string sample_payload() {
    T sample{};
    wire::SampleGen gen;
    wire_sample(sample, gen);
    BinaryWriter w;
    serialize(w, sample);
    return std::string(w.data().begin(), w.data().end());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = orvane::fuzz::seed_dir();
    if (dir == nullptr) return 0;
    auto seed = [&](const char* name, uint16_t type, const std::string& payload) {
        for (char flags : {'\0', '\1'}) {
            std::string bytes(1, flags);
            bytes += static_cast<char>(type & 0xFF);
            bytes += static_cast<char>(type >> 8);
            orvane::fuzz::write_seed(dir, std::string(name) + (flags ? "-member" : "-visitor"), bytes + payload);
        }
    };
#define SEED(Type, Record) seed(#Type, static_cast<uint16_t>(MessageType::Type), sample_payload<Record>());
    ORVANE_CARRIED_RECORDS(SEED)
#undef SEED
    seed("status", static_cast<uint16_t>(MessageType::ServerStatusRequest), "");
    std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    Live& l = orvane::fuzz::live();
    const uint8_t flags = data[0];
    const uint16_t type = static_cast<uint16_t>(data[1] | data[2] << 8);
    ClientSession& s = (flags & 1) ? l.member() : l.visitor();
    const uint16_t protocol = (flags & 2) && !s.version_checked ? PROTOCOL_VERSION + 1 : PROTOCOL_VERSION;
    std::vector<uint8_t> payload(data + 3, data + size);
    l.server->on_frame(s, type, protocol, payload);
    l.finish_pass();
    return 0;
}
