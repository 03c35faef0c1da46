// The server's identity in `server_settings`: the fingerprint of a run without
// TLS, the auth salt clients derive their login credential with, and the owner.
#include <cctype>
#include <cstdio>

#include "common/crypto/hash.h"
#include "common/crypto/random.h"
#include "server/admin/settings_store.h"
#include "server/auth/role_manager.h"
#include "server/core/orvane_server.h"

namespace orvane::server {

namespace {

// SHA-256 of `count` random bytes, in lower-case hex.
std::string random_hex(size_t count) {
    std::string bytes(count, '\0');
    crypto::random_bytes(reinterpret_cast<uint8_t*>(bytes.data()), count);
    return crypto::sha256_hex(bytes);
}

}  // namespace

void OrvaneServer::load_fingerprint() {
    // An existing row is taken as it is, even when empty.
    std::optional<std::string> stored = admin::setting(*db, "server_fingerprint");
    if (!stored) {
        const std::string hex = random_hex(32);
        std::string fp;
        for (size_t i = 0; i < 16; ++i) {
            if (i > 0 && i % 4 == 0) fp += '-';
            fp += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
        }
        // The value serves this run; unstored (logged by the database layer),
        // the next start makes a new one. The same for the salt.
        (void)admin::store_setting(*db, "server_fingerprint", fp);
        stored = fp;
    }
    config.server_fingerprint = *stored;
    std::printf("[Server] Fingerprint: %s\n", config.server_fingerprint.c_str());
}

void OrvaneServer::load_auth_salt() {
    auth_salt = admin::setting(*db, "auth_salt").value_or("");
    if (!auth_salt.empty()) return;
    auth_salt = random_hex(16).substr(0, 32);
    (void)admin::store_setting(*db, "auth_salt", auth_salt);
}

void OrvaneServer::load_owner_from_db() {
    if (auto v = admin::setting(*db, "owner_user_id"))
        owner_user_id = static_cast<uint32_t>(std::strtoul(v->c_str(), nullptr, 10));
    std::printf("[Server] Owner user ID: %u\n", owner_user_id);
}

}  // namespace orvane::server
