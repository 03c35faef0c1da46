/*
 * Decides at start-up whether the run uses TLS and, if so, makes sure a certificate and key pair
 * is on disk and loads it into the connection manager's listener. Any failure on the TLS path goes
 * to without_tls, so the outcome then depends only on allow_plaintext: start-up fails, or the run
 * continues unencrypted with ok true and tls_active false. Only a full success carries the
 * certificate's SPKI bytes.
 */
#include "server/net/tls_setup.h"

#include <cstdio>
#include <filesystem>

#include "server/net/connection_manager.h"
#include "server/net/self_signed_cert.h"

namespace orvane::server {

namespace {

bool file_exists(const std::string& path) {
    std::error_code ec;
    // The error_code overload does not throw; a path whose status cannot be read counts as
    // missing.
    return std::filesystem::exists(path, ec);
}

// Both files exist, or both were missing and a new pair was written.
bool find_or_make_pair(const std::string& cert_path, const std::string& key_path) {
    const bool have_cert = file_exists(cert_path);
    const bool have_key = file_exists(key_path);
    if (have_cert && have_key) return true;
    if (have_cert != have_key) {
        // The missing file is named first and the present one second; for example, a certificate
        // without its key reports the key path as missing.
        std::fprintf(stderr, "[TLS] Missing %s while %s exists; not generating a new pair\n",
                     have_cert ? key_path.c_str() : cert_path.c_str(),
                     have_cert ? cert_path.c_str() : key_path.c_str());
        return false;
    }
    std::printf("[TLS] Generating self-signed certificate...\n");
    if (!write_self_signed_pair(cert_path, key_path)) return false;
    std::printf("[TLS] Self-signed certificate generated: %s, %s\n", cert_path.c_str(), key_path.c_str());
    return true;
}

TlsSetupResult without_tls(bool allow_plaintext) {
    if (!allow_plaintext) {
        std::fprintf(stderr, "[TLS] FATAL: TLS required but initialization failed.\n");
        std::fprintf(stderr, "[TLS] Use --insecure-allow-plaintext to run without TLS.\n");
        // An empty result has ok false, which aborts start-up.
        return {};
    }
    std::fprintf(stderr, "WARNING: Running without TLS! Connections are NOT encrypted.\n");
    return {true, false, {}};
}

}  // namespace

TlsSetupResult set_up_tls(ConnectionManager& connections, bool tls_enabled, bool allow_plaintext,
                          const std::string& cert_path, const std::string& key_path) {
    if (!tls_enabled) {
        if (!allow_plaintext) {
            std::fprintf(stderr, "[TLS] FATAL: TLS disabled but --insecure-allow-plaintext not set.\n");
            return {};
        }
        std::fprintf(stderr, "WARNING: TLS disabled. Connections are NOT encrypted.\n");
        return {true, false, {}};
    }
    if (!find_or_make_pair(cert_path, key_path)) {
        std::fprintf(stderr, "[TLS] Failed to generate/find TLS certificate\n");
        return without_tls(allow_plaintext);
    }
    if (!connections.init_tls(cert_path, key_path)) {
        std::fprintf(stderr, "[TLS] Failed to initialize TLS\n");
        return without_tls(allow_plaintext);
    }
    // The SPKI is read back from the listener's context after it is built, so it describes the
    // certificate that was actually loaded.
    return {true, true, connections.listener().certificate_spki_der()};
}

}  // namespace orvane::server
