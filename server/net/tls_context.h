// Server-side TLS context: TLS 1.2 or newer, ECDHE-RSA suites for TLS 1.2,
// the library's default TLS 1.3 suites, PEM certificate and key files, no
// renegotiation. One context serves every connection of a run.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvane::server {

struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using TlsContextPtr = std::unique_ptr<SSL_CTX, SslCtxDeleter>;

// Builds the context from the two PEM files. On failure prints the reason and
// the library's queued errors on stderr and returns null.
TlsContextPtr create_server_tls_context(const std::string& cert_path, const std::string& key_path);

// DER of the SubjectPublicKeyInfo of the context's certificate; empty when
// there is no context or no certificate.
std::vector<uint8_t> certificate_spki_der(const SSL_CTX* ctx);

// Prints and clears the library's queued errors on stderr.
void print_tls_errors();

}  // namespace orvane::server
