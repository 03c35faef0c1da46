// A STUN/TURN client for tests, on a UDP socket of its own (its own
// 5-tuple): bare and signed requests under long-term credentials in realm
// "mivra", and answers read on demand.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/crypto/random.h"
#include "tests/support/free_port.h"
#include "server/voice/stun_message.h"

namespace orvane::test {

namespace stun = server::stun;
using Attrs = std::vector<std::pair<uint16_t, std::vector<uint8_t>>>;


inline std::vector<uint8_t> be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

inline stun::TransactionId fresh_id() {
    stun::TransactionId id;
    crypto::random_bytes(id.data(), id.size());
    return id;
}

// One answer as bytes, read on demand.
struct Answer {
    std::vector<uint8_t> bytes;

    std::optional<stun::Message> message() const { return stun::parse(bytes); }
    // 0 for a success, the error code for an error, -1 for no (readable) answer.
    int code() const {
        const auto m = message();
        if (!m) return -1;
        if (m->cls == stun::Class::Success) return 0;
        const auto* e = m->find(stun::ATTR_ERROR_CODE);
        if (m->cls != stun::Class::Error || !e || e->value.size() < 4) return -1;
        return e->value[2] * 100 + e->value[3];
    }
    std::string text(uint16_t type) const {
        const auto m = message();
        const auto t = m ? m->text(type) : std::nullopt;
        return t ? std::string(*t) : std::string();
    }
    std::optional<stun::Address> address(uint16_t type) const {
        const auto m = message();
        return m ? m->xor_address(type) : std::nullopt;
    }
    std::optional<uint32_t> u32(uint16_t type) const {
        const auto m = message();
        return m ? m->u32(type) : std::nullopt;
    }
};

// A STUN client on its own UDP socket (its own 5-tuple).
class Client {
public:
    Client(uint16_t server_port, std::string user = "", std::string password = "")
        : user_(std::move(user)), password_(std::move(password)) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        server_.sin_family = AF_INET;
        server_.sin_port = htons(server_port);
        server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd_, reinterpret_cast<sockaddr*>(&server_), sizeof server_);
    }
    ~Client() { ::close(fd_); }

    uint16_t port() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }

    void send(const std::vector<uint8_t>& bytes) { ::send(fd_, bytes.data(), bytes.size(), 0); }
    int fd() const { return fd_; }

    Answer receive(int timeout_ms = 2000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return {};
        std::vector<uint8_t> b(65536);
        const ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return {b};
    }

    Answer ask(const std::vector<uint8_t>& bytes) {
        send(bytes);
        return receive();
    }

    // A request without integrity.
    std::vector<uint8_t> bare(uint16_t method, const Attrs& attrs, const stun::TransactionId& id = fresh_id(),
                              bool fingerprint = true) {
        stun::Writer w(method, stun::Class::Request, id);
        for (const auto& [type, value] : attrs) w.add(type, value);
        return w.finish({}, fingerprint);
    }

    // A request signed with this client's credentials and the last nonce
    // (one is fetched first when there is none).
    std::vector<uint8_t> signed_request(uint16_t method, const Attrs& attrs, const stun::TransactionId& id = fresh_id()) {
        if (nonce_.empty()) nonce_ = ask(bare(method, {})).text(stun::ATTR_NONCE);
        stun::Writer w(method, stun::Class::Request, id);
        for (const auto& [type, value] : attrs) w.add(type, value);
        w.add_text(stun::ATTR_USERNAME, user_);
        w.add_text(stun::ATTR_REALM, "mivra");
        w.add_text(stun::ATTR_NONCE, nonce_);
        return w.finish(key(), true);
    }

    // A stale nonce is replaced once, as a client does.
    Answer signed_ask(uint16_t method, const Attrs& attrs, const stun::TransactionId& id = fresh_id()) {
        Answer a = ask(signed_request(method, attrs, id));
        if (a.code() != 438) return a;
        nonce_ = a.text(stun::ATTR_NONCE);
        return ask(signed_request(method, attrs, fresh_id()));
    }

    Answer allocate(Attrs extra = {}) {
        extra.insert(extra.begin(), {stun::ATTR_REQUESTED_TRANSPORT, {17, 0, 0, 0}});
        return signed_ask(stun::METHOD_ALLOCATE, extra);
    }

    std::array<uint8_t, 16> key() const { return stun::long_term_key(user_, "mivra", password_); }
    void set_nonce(std::string n) { nonce_ = std::move(n); }
    void use(std::string user, std::string password) {
        user_ = std::move(user);
        password_ = std::move(password);
    }

private:
    int fd_ = -1;
    sockaddr_in server_{};
    std::string user_, password_, nonce_;
};

}  // namespace orvane::test
