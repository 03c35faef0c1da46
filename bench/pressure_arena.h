// The stage of one hostile-member scenario: a fresh server on a copy of a
// seeded data folder (accounts registered once, optionally 120,000 messages in
// the general channel), members logged in from addresses of their own, a
// bystander pinging every 100 ms throughout, the server's VmRSS sampled every
// 50 ms, and afterwards the figures and an honest member's login, history
// page and search.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/pressure_client.h"
#include "bench/spawned_server.h"

namespace orvane::bench {

// What a test client needs to register and log in many members from one host.
inline constexpr const char* MEMBER_CONFIG = "rl_login=100000,100000\nrl_register=100000,100000\n";
inline constexpr int SEEDED_MEMBERS = 260;             // m0 .. m259
inline constexpr int SEEDED_HISTORY = 120000;          // messages in the general channel of the history seed
inline constexpr uint32_t GENERAL = 1;
inline constexpr const char* MARKER = "kestrel lantern";  // posted by the bystander before each attack

// The seeded member `i`: "m<i>" (appended: g++ 12 warns falsely on "m" + std::to_string(i)).
inline std::string member_name(int i) {
    std::string name = "m";
    name += std::to_string(i);
    return name;
}

// Runs `sql` on the database at `db_path`, beside a server that may be
// running, and checkpoints it; false when it failed (told as "<what> failed").
bool exec_beside(const std::filesystem::path& db_path, const std::string& sql, const char* what);

struct ArenaOptions {
    std::string binary;
    SSL_CTX* ctx = nullptr;
    std::filesystem::path seeds;  // holds plain/ and history/
    std::string extra_config;     // lines added to each attack's server configuration
};

// Registers the named accounts and the members into `opts.seeds`/plain, and a
// copy with SEEDED_HISTORY messages into history/. False when it failed.
bool make_seeds(const ArenaOptions& opts);

class Arena {
public:
    Arena(const ArenaOptions& opts, const std::string& name, bool history);
    ~Arena();

    bool ready() const { return ready_; }
    SpawnedServer& server() { return server_; }
    const std::filesystem::path& dir() const { return dir_; }

    // A new connection from an address of its own; null on failure.
    std::unique_ptr<Client> connect();
    // The same, logged in as `name`.
    std::unique_ptr<Client> member(const std::string& name);
    // Logs in m0 .. m<n-1> and keeps reading what they are sent until end().
    bool gather_audience(int n);
    // Starts the bystander and the memory sampler.
    void begin();
    // Prints the bystander's figures since the previous phase (or begin()).
    void phase(const std::string& label);
    // Stops the measuring, prints every figure and tries the honest member.
    void end(Client* attacker);

private:
    void drain(size_t first, size_t step);
    void ping_every_100ms();
    void print_rtt(const std::string& label, size_t from, size_t to);

    ArenaOptions opts_;
    std::filesystem::path dir_;
    SpawnedServer server_;
    bool ready_ = false;
    std::unique_ptr<Client> bystander_;
    std::vector<std::unique_ptr<Client>> audience_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<double> rtt_;  // per ping sent, in order: ms, 0 while open, -1 when lost
    std::atomic<bool> bystander_dropped_{false};
    size_t phase_from_ = 0;
    long rss_base_ = 0;
    std::atomic<long> rss_peak_{0};
    uint64_t audience_bytes_base_ = 0;
};

}  // namespace orvane::bench
