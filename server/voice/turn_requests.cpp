// The requests the STUN/TURN engine answers: Binding from anyone, Allocate
// and Refresh under long-term credentials. Each check answers in RFC
// 5766/8656 order and changes nothing when it refuses.
#include <algorithm>

#include "server/voice/turn_engine.h"

namespace orvane::server {

namespace {

constexpr uint8_t PROTOCOL_UDP = 17;

// Comprehension-required attributes this engine understands; any other in a
// request earns 420. DONT-FRAGMENT is left out on purpose: it is not offered.
bool understood(uint16_t type) {
    // Listed types pass. Any other type passes only when it is comprehension-optional, so an
    // unlisted required type makes unknown_of report it.
    switch (type) {
        case stun::ATTR_MAPPED_ADDRESS:
        case stun::ATTR_USERNAME:
        case stun::ATTR_MESSAGE_INTEGRITY:
        case stun::ATTR_CHANNEL_NUMBER:
        case stun::ATTR_LIFETIME:
        case stun::ATTR_XOR_PEER_ADDRESS:
        case stun::ATTR_DATA:
        case stun::ATTR_REALM:
        case stun::ATTR_NONCE:
        case stun::ATTR_REQUESTED_ADDRESS_FAMILY:
        case stun::ATTR_EVEN_PORT:
        case stun::ATTR_REQUESTED_TRANSPORT:
        case stun::ATTR_XOR_MAPPED_ADDRESS:
        case stun::ATTR_RESERVATION_TOKEN:
        case 0x0024:  // PRIORITY (ICE)
        case 0x0025:  // USE-CANDIDATE (ICE)
            return true;
        default:
            return !stun::comprehension_required(type);
    }
}

// The unknown comprehension-required types of a request, each once, at most
// as many as one answer lists.
std::vector<uint16_t> unknown_of(const stun::Message& m) {
    std::vector<uint16_t> out;
    for (const auto& a : m.attributes) {
        // A type that is understood, or already listed, is skipped, so a request that repeats one
        // unknown type reports it once.
        if (understood(a.type) || std::find(out.begin(), out.end(), a.type) != out.end()) continue;
        // The list stops at 16 entries: a request with 20 distinct unknown required types reports
        // the first 16 in message order.
        if (out.size() == 16) break;
        out.push_back(a.type);
    }
    return out;
}

}  // namespace

void TurnEngine::on_datagram(std::span<const uint8_t> bytes, const sockaddr_in& from, in_addr local, int64_t now) {
    // ChannelData starts with the bits 01, STUN with 00.
    if (!bytes.empty() && (bytes[0] & 0xC0) == 0x40) return on_channel_data(bytes, from, local, now);
    const std::optional<stun::Message> m = stun::parse(bytes);
    if (!m) {
        // A datagram that is neither ChannelData nor parseable STUN is counted and dropped, with
        // no answer.
        ++dropped_;
        return;
    }
    // Indications and answers are never answered.
    if (m->cls == stun::Class::Indication && m->method == stun::METHOD_SEND)
        return on_send_indication(*m, from, local, now);
    // Success and error responses, and indications other than Send, end here with no reply.
    if (m->cls != stun::Class::Request) return;
    Request r{*m, bytes, from, local, now};
    switch (m->method) {
        case stun::METHOD_BINDING: on_binding(r); break;
        case stun::METHOD_ALLOCATE: on_allocate(r); break;
        case stun::METHOD_REFRESH: on_refresh(r); break;
        case stun::METHOD_CREATE_PERMISSION: on_create_permission(r); break;
        case stun::METHOD_CHANNEL_BIND: on_channel_bind(r); break;
        // A request with an unhandled method gets 400 rather than silence.
        default: answer_error(r, 400); break;
    }
}

void TurnEngine::on_binding(Request& r) {
    const std::vector<uint16_t> unknown = unknown_of(r.message);
    if (!unknown.empty()) return answer_error(r, 420, false, unknown);
    stun::Writer w(stun::METHOD_BINDING, stun::Class::Success, r.message.transaction);
    w.add_xor_address(stun::ATTR_XOR_MAPPED_ADDRESS, stun::Address::from(r.from));
    send(r, w.finish({}, r.message.has_fingerprint));
}

std::optional<TurnEngine::Authenticated> TurnEngine::authenticate(Request& r) {
    const stun::Message& m = r.message;
    // An integrity offset of 0 means the request has no MESSAGE-INTEGRITY. The 401 then carries a
    // realm and a fresh nonce, which is how a client learns what to sign with.
    if (m.integrity_offset == 0) {
        answer_error(r, 401, true);
        return std::nullopt;
    }
    const auto user = m.text(stun::ATTR_USERNAME);
    const auto realm = m.text(stun::ATTR_REALM);
    const auto nonce = m.text(stun::ATTR_NONCE);
    // USERNAME, REALM and NONCE must all be present; a missing one is a malformed request (400),
    // not a failed login.
    if (!user || !realm || !nonce) {
        answer_error(r, 400);
        return std::nullopt;
    }
    // The nonce is checked before the user and the integrity, so a client with a stale nonce gets
    // 438 and a new one, and retries without a separate 401 round.
    if (!nonces_.fresh(*nonce, r.now)) {
        answer_error(r, 438, true);
        return std::nullopt;
    }
    const auto entry = credentials_.find(std::string(*user), r.now);
    // An unknown or expired user and a wrong realm both get the same 401 as a bad signature.
    if (!entry || *realm != settings_.realm) {
        answer_error(r, 401, true);
        return std::nullopt;
    }
    // The key comes from the configured realm, which equals the request's realm by this point.
    const auto key = stun::long_term_key(*user, settings_.realm, entry->password);
    if (!stun::integrity_matches(r.bytes, m, key)) {
        answer_error(r, 401, true);
        return std::nullopt;
    }
    // The key and the flag are set only after the integrity matches, so error_bytes signs error
    // answers only for requests that proved the key.
    r.key = key;
    r.authenticated = true;
    return Authenticated{std::string(*user), entry->allocation_quota, entry->member};
}

void TurnEngine::on_allocate(Request& r) {
    // Not left to the sweep: a member's new credential finds his count, and
    // his 5-tuples, free of the one it replaced. Taken before the credential
    // is checked: one replaced after the check stays listed, so the sweep
    // closes what this request makes under it.
    close_replaced();
    const auto auth = authenticate(r);
    if (!auth) return;
    // The hook runs once the credential checks pass, before any allocation check, so it also runs
    // for requests refused below.
    if (settings_.allocate_authenticated) settings_.allocate_authenticated();
    const stun::Message& m = r.message;
    const FiveTuple tuple = tuple_of(r);
    // An allocation already on this 5-tuple decides the answer before any attribute is read.
    if (Allocation* a = find(tuple, r.now)) {
        // Another user's allocation on the same 5-tuple gets 441.
        if (a->username != auth->username) return answer_error(r, 441);
        // A retransmission gets its first answer again; another Allocate is refused.
        if (a->allocate_transaction == m.transaction) return send(r, a->allocate_answer);
        return answer_error(r, 437);
    }
    const stun::Attribute* transport = m.find(stun::ATTR_REQUESTED_TRANSPORT);
    // REQUESTED-TRANSPORT is required and must be 4 bytes; its first byte is the protocol number.
    if (!transport || transport->value.size() != 4) return answer_error(r, 400);
    if (transport->value[0] != PROTOCOL_UDP) return answer_error(r, 442);
    // Unknown attributes are checked only after the transport, which keeps 400 and 442 ahead of
    // 420.
    const std::vector<uint16_t> unknown = unknown_of(m);
    if (!unknown.empty()) return answer_error(r, 420, false, unknown);
    // No reservations are kept: a reserved pair (R set) or its token cannot be had.
    if (m.find(stun::ATTR_RESERVATION_TOKEN)) return answer_error(r, 508);
    const stun::Attribute* even = m.find(stun::ATTR_EVEN_PORT);
    // EVEN-PORT must be one byte; its top bit (R) asks for a reserved port pair, which gets 508.
    if (even && even->value.size() != 1) return answer_error(r, 400);
    if (even && (even->value[0] & 0x80)) return answer_error(r, 508);
    if (const stun::Attribute* family = m.find(stun::ATTR_REQUESTED_ADDRESS_FAMILY)) {
        if (family->value.size() != 4) return answer_error(r, 400);
        // Only IPv4 relays are made; any other requested family gets 440.
        if (family->value[0] != stun::FAMILY_IPV4) return answer_error(r, 440);
    }
    const auto held = per_user_.find(auth->username);
    // The per-user count is compared with the quota taken from the credential.
    if (held != per_user_.end() && held->second >= auth->allocation_quota) return answer_error(r, 486);
    // Member 0 means the credential was issued to no member, so only the per-user quota applies.
    if (auth->member != 0) {
        const auto member = per_member_.find(auth->member);
        if (member != per_member_.end() && member->second >= MAX_MEMBER_ALLOCATIONS) return answer_error(r, 486);
    }
    // A negative max_allocations counts as 0, which refuses every Allocate with 508 and leaves
    // only Binding answered.
    if (allocations_.size() >= static_cast<size_t>(std::max(settings_.max_allocations, 0)))
        return answer_error(r, 508);
    auto relay = std::make_unique<UdpSocket>();
    // The relay socket is opened before anything is stored, so a 508 here leaves no allocation
    // behind.
    if (!open_relay(*relay, even != nullptr)) return answer_error(r, 508);

    const uint32_t lifetime = lifetime_for(m);
    sockaddr_in relayed{};
    relayed.sin_family = AF_INET;
    // With no external address configured, the relayed address is the local address this request
    // reached.
    relayed.sin_addr = settings_.external ? *settings_.external : r.local;
    relayed.sin_port = htons(relay->local_port());
    stun::Writer w(stun::METHOD_ALLOCATE, stun::Class::Success, m.transaction);
    w.add_xor_address(stun::ATTR_XOR_RELAYED_ADDRESS, stun::Address::from(relayed));
    w.add_u32(stun::ATTR_LIFETIME, lifetime);
    w.add_xor_address(stun::ATTR_XOR_MAPPED_ADDRESS, stun::Address::from(r.from));
    // The answer is built, signed and kept in the allocation, so a retransmitted Allocate gets
    // back the same bytes.
    std::vector<uint8_t> answer = w.finish(r.key, m.has_fingerprint);

    // operator[] creates the entry, and no allocation was found on this tuple above.
    Allocation& a = allocations_[tuple];
    a.username = auth->username;
    a.member = auth->member;
    a.relay = std::move(relay);
    // The lifetime is in seconds: 600 seconds from now=1000 gives expires_ms 601000.
    a.expires_ms = r.now + int64_t{lifetime} * 1000;
    a.allocate_transaction = m.transaction;
    a.allocate_answer = answer;
    a.client = r.from;
    a.local = r.local;
    ++per_user_[auth->username];
    if (auth->member != 0) ++per_member_[auth->member];
    // The count is published atomically so that allocations() can be read off the engine thread.
    allocation_count_.store(allocations_.size(), std::memory_order_relaxed);
    send(r, std::move(answer));
}

void TurnEngine::on_refresh(Request& r) {
    const auto auth = authenticate(r);
    if (!auth) return;
    const stun::Message& m = r.message;
    const FiveTuple tuple = tuple_of(r);
    Allocation* a = find(tuple, r.now);
    if (!a) return answer_error(r, 437);
    if (a->username != auth->username) return answer_error(r, 441);
    const std::optional<uint32_t> asked = m.u32(stun::ATTR_LIFETIME);
    // An explicit LIFETIME of 0 deletes the allocation. No attribute, or any other value, goes
    // through lifetime_for and refreshes it.
    const uint32_t lifetime = asked && *asked == 0 ? 0 : lifetime_for(m);
    if (lifetime == 0) {
        // close erases the entry, so `a` is not touched after this.
        close(allocations_.find(tuple));
    } else {
        a->expires_ms = r.now + int64_t{lifetime} * 1000;
    }
    stun::Writer w(stun::METHOD_REFRESH, stun::Class::Success, m.transaction);
    // The answer reports the lifetime granted, 0 when the allocation was deleted.
    w.add_u32(stun::ATTR_LIFETIME, lifetime);
    send(r, w.finish(r.key, m.has_fingerprint));
}

uint32_t TurnEngine::lifetime_for(const stun::Message& m) {
    const std::optional<uint32_t> asked = m.u32(stun::ATTR_LIFETIME);
    if (!asked) return DEFAULT_LIFETIME_SEC;
    // The ask is clamped to [DEFAULT_LIFETIME_SEC, MAX_LIFETIME_SEC]: a value below the default is
    // raised to it, and one above the maximum is cut to it.
    return std::max(DEFAULT_LIFETIME_SEC, std::min(*asked, MAX_LIFETIME_SEC));
}

TurnEngine::FiveTuple TurnEngine::tuple_of(const Request& r) {
    // The key holds the client's address and port and the local address the request reached; the
    // server port and UDP are the same for every request.
    return {r.from.sin_addr.s_addr, r.from.sin_port, r.local.s_addr};
}

void TurnEngine::send(const Request& r, std::vector<uint8_t> bytes) {
    // send_from answers from the local address the request reached, so the reply comes from the
    // address the client used.
    socket_.send_from(bytes.data(), bytes.size(), r.from, r.local);
}

std::vector<uint8_t> TurnEngine::error_bytes(const Request& r, int code, bool with_nonce,
                                             std::span<const uint16_t> unknown) {
    stun::Writer w(r.message.method, stun::Class::Error, r.message.transaction);
    w.add_error(code, stun::reason_phrase(code));
    if (!unknown.empty()) w.add_unknown_attributes(unknown);
    if (with_nonce) {
        w.add_text(stun::ATTR_REALM, settings_.realm);
        w.add_text(stun::ATTR_NONCE, nonces_.make(r.now));
    }
    // The answer is signed only for an authenticated request; before that, r.key is not set by
    // authenticate.
    return w.finish(r.authenticated ? std::span<const uint8_t>(r.key) : std::span<const uint8_t>(),
                    r.message.has_fingerprint);
}

void TurnEngine::answer_error(const Request& r, int code, bool with_nonce, std::span<const uint16_t> unknown) {
    send(r, error_bytes(r, code, with_nonce, unknown));
}

}  // namespace orvane::server
