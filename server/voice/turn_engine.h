// The STUN/TURN engine: one thread that answers STUN Binding requests from
// anyone and, for holders of credentials from the store, makes, refreshes and
// sweeps TURN allocations (RFC 5766/8656, UDP relays on IPv4).
//
// Thread rules: `start` and `stop` belong to the owner (TurnServer, on the
// main thread); everything else below `stop` runs on the engine's thread.
// The socket and the credential store outlive the engine; the store is read
// and swept under its own lock. `allocations` may be read from any thread.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/event_waker.h"
#include "server/net/udp_socket.h"
#include "server/voice/stun_message.h"
#include "server/voice/turn_credentials.h"
#include "server/voice/turn_nonce.h"
#include "server/voice/turn_relay.h"

namespace orvane::server {

struct TurnEngineSettings {
    int max_allocations = 0;  // 0: STUN only, every Allocate refused
    uint16_t relay_port_min = 0;  // both 0: any port
    uint16_t relay_port_max = 0;
    std::string realm = "mivra";
    std::optional<in_addr> external;  // the relayed address clients are told
    bool allow_private = false;       // see peer_allowed
    std::vector<in_addr> own_addresses;  // interfaces and the external address
    std::function<int64_t()> clock;   // steady ms; empty: steady_ms
    // Tests only (never a setting): runs on the engine's thread once an
    // Allocate's credential has passed its checks, so a test can replace the
    // credential at that very moment.
    std::function<void()> allocate_authenticated;
};

class TurnEngine {
public:
    static constexpr uint32_t DEFAULT_LIFETIME_SEC = 600;
    static constexpr uint32_t MAX_LIFETIME_SEC = 3600;
    static constexpr int64_t SWEEP_INTERVAL_MS = 1000;
    static constexpr int RELAY_BATCH = 64;  // datagrams per relay socket per wake-up
    // Live allocations of one member across all of his credentials, those
    // expired included, so a stream of new credentials cannot take every
    // relay. A replaced credential's allocations are closed instead: they
    // could no longer be refreshed or released.
    static constexpr int MAX_MEMBER_ALLOCATIONS = 2;

    TurnEngine(UdpSocket& socket, TurnCredentials& credentials, TurnEngineSettings settings);
    ~TurnEngine() { stop(); }
    TurnEngine(const TurnEngine&) = delete;
    TurnEngine& operator=(const TurnEngine&) = delete;

    void start();
    void stop();

    size_t allocations() const { return allocation_count_.load(std::memory_order_relaxed); }

private:
    // A 5-tuple on our one UDP socket: client address, client port, the
    // local address the client reached.
    using FiveTuple = std::tuple<uint32_t, uint16_t, uint32_t>;

    struct Allocation {
        std::string username;
        uint32_t member = 0;  // of the credential; 0: none
        std::unique_ptr<UdpSocket> relay;
        int64_t expires_ms = 0;
        stun::TransactionId allocate_transaction{};
        std::vector<uint8_t> allocate_answer;  // the first success, for a retransmission
        sockaddr_in client{};  // where relayed data goes back
        in_addr local{};       // and the local address it leaves from
        TurnPeers peers;
    };

    // A request's source and the key its answers are signed with.
    struct Request {
        const stun::Message& message;
        std::span<const uint8_t> bytes;
        sockaddr_in from;
        in_addr local;
        int64_t now;
        std::array<uint8_t, 16> key{};
        bool authenticated = false;
    };

    struct Authenticated {
        std::string username;
        int allocation_quota = 0;
        uint32_t member = 0;
    };

    void run();
    void receive_all();
    void sweep(int64_t now);
    bool sweep_if_due();  // true when it swept
    void on_datagram(std::span<const uint8_t> bytes, const sockaddr_in& from, in_addr local, int64_t now);

    void on_binding(Request& r);
    void on_allocate(Request& r);
    void on_refresh(Request& r);
    void on_create_permission(Request& r);
    void on_channel_bind(Request& r);
    void on_send_indication(const stun::Message& m, const sockaddr_in& from, in_addr local, int64_t now);
    void on_channel_data(std::span<const uint8_t> bytes, const sockaddr_in& from, in_addr local, int64_t now);
    void relay_to_client(Allocation& a, int64_t now);
    // Authenticates and finds the request's own allocation; answers and
    // returns null when either fails.
    Allocation* allocation_for(Request& r);
    int read_peers(const stun::Message& m, std::vector<sockaddr_in>& peers) const;
    stun::TransactionId next_indication_id();
    // Runs the long-term credential checks; answers and returns nothing when
    // they fail.
    std::optional<Authenticated> authenticate(Request& r);
    // The live allocation of the tuple (an expired one is closed first).
    Allocation* find(const FiveTuple& t, int64_t now);
    void close(std::map<FiveTuple, Allocation>::iterator it);
    // Closes the allocations of credentials the store replaced since the last call.
    void close_replaced();
    bool open_relay(UdpSocket& s, bool even);

    void send(const Request& r, std::vector<uint8_t> bytes);
    std::vector<uint8_t> error_bytes(const Request& r, int code, bool with_nonce = false,
                                     std::span<const uint16_t> unknown = {});
    void answer_error(const Request& r, int code, bool with_nonce = false, std::span<const uint16_t> unknown = {});
    static FiveTuple tuple_of(const Request& r);
    static uint32_t lifetime_for(const stun::Message& m);

    UdpSocket& socket_;
    TurnCredentials& credentials_;
    TurnEngineSettings settings_;
    TurnNonces nonces_;
    EventWaker waker_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};

    std::map<FiveTuple, Allocation> allocations_;
    std::unordered_map<std::string, int> per_user_;
    std::unordered_map<uint32_t, int> per_member_;  // members with at least one
    std::atomic<size_t> allocation_count_{0};
    std::vector<uint8_t> buffer_;
    int64_t next_sweep_ms_ = 0;
    size_t dropped_ = 0;  // malformed datagrams since the last log line
    int64_t next_drop_log_ms_ = 0;
    stun::TransactionId indication_prefix_{};
    uint64_t indication_counter_ = 0;
};

}  // namespace orvane::server
