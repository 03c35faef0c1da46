// libFuzzer target for the STUN reader. Whatever the input, parsing must not
// crash or read past it; a message that parses is written again from its
// parts (zero padding, FINGERPRINT when it had one) and must read back with
// the same method, class, transaction and attributes; its integrity check and
// address readers must run on it without harm.
// Seeds: a Binding request with a FINGERPRINT, a signed Allocate, an error
// answer with UNKNOWN-ATTRIBUTES.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/seeds.h"
#include "server/voice/stun_message.h"

using namespace orvane;
namespace stun = orvane::server::stun;

namespace {

using orvane::fuzz::require;

std::string as_text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = fuzz::seed_dir();
    if (dir == nullptr) return 0;
    const stun::TransactionId id{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    stun::Writer binding(stun::METHOD_BINDING, stun::Class::Request, id);
    fuzz::write_seed(dir, "binding", as_text(binding.finish({}, true)));

    stun::Writer allocate(stun::METHOD_ALLOCATE, stun::Class::Request, id);
    const uint8_t udp[] = {17, 0, 0, 0};
    allocate.add(stun::ATTR_REQUESTED_TRANSPORT, udp);
    allocate.add_u32(stun::ATTR_LIFETIME, 777);
    allocate.add_text(stun::ATTR_USERNAME, "mivra-0123456789abcdef");
    allocate.add_text(stun::ATTR_REALM, "mivra");
    allocate.add_text(stun::ATTR_NONCE, "0000000000000000aaaaaaaaaaaaaaaa");
    const auto key = stun::long_term_key("mivra-0123456789abcdef", "mivra", "pw");
    fuzz::write_seed(dir, "allocate", as_text(allocate.finish(key, true)));

    stun::Writer error(stun::METHOD_ALLOCATE, stun::Class::Error, id);
    error.add_error(420, "Unknown Attribute");
    const uint16_t unknown[] = {0x001A};
    error.add_unknown_attributes(unknown);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000001);
    a.sin_port = htons(3478);
    error.add_xor_address(stun::ATTR_XOR_MAPPED_ADDRESS, stun::Address::from(a));
    fuzz::write_seed(dir, "error", as_text(error.finish({}, false)));
    std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    const auto m = stun::parse(input);
    if (!m) return 0;
    const uint8_t key[16] = {};
    (void)stun::integrity_matches(input, *m, key);
    for (const auto& attr : m->attributes) (void)m->xor_address(attr.type);

    stun::Writer w(m->method, m->cls, m->transaction);
    for (const auto& attr : m->attributes) w.add(attr.type, attr.value);
    const std::vector<uint8_t> again = w.finish({}, m->has_fingerprint);
    require(again.size() <= size);
    const auto back = stun::parse(again);
    require(back.has_value());
    require(back->method == m->method && back->cls == m->cls && back->transaction == m->transaction);
    require(back->has_fingerprint == m->has_fingerprint);
    require(back->attributes.size() == m->attributes.size());
    for (size_t i = 0; i < m->attributes.size(); ++i) {
        const auto& x = m->attributes[i];
        const auto& y = back->attributes[i];
        require(x.type == y.type && x.value.size() == y.value.size());
        require(std::equal(x.value.begin(), x.value.end(), y.value.begin()));
    }
    return 0;
}
