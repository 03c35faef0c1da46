#include "server/net/tls_context.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <cstdio>

namespace orvane::server {

namespace {

constexpr const char* kTls12Ciphers =
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-RSA-AES256-SHA384:ECDHE-RSA-AES128-SHA256";

// The key is still used: refusing would take the server down over a mode an
// operator can fix at leisure, but they should hear of it.
void warn_if_key_exposed(const std::string& key_path) {
    struct stat st {};
    if (::stat(key_path.c_str(), &st) != 0) return;
    if ((st.st_mode & (S_IRGRP | S_IROTH)) == 0) return;
    std::fprintf(stderr, "[TLS] WARNING: Private key %s is readable by other users (mode %03o); use chmod 600\n",
                 key_path.c_str(), static_cast<unsigned>(st.st_mode & 0777));
}

}  // namespace

void print_tls_errors() { ERR_print_errors_fp(stderr); }

TlsContextPtr create_server_tls_context(const std::string& cert_path, const std::string& key_path) {
    TlsContextPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx) {
        std::fprintf(stderr, "[TLS] Failed to create SSL_CTX\n");
        print_tls_errors();
        return nullptr;
    }
    // No maximum: TLS 1.3 is used whenever the client offers it.
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    // A client must not be able to restart the handshake on an open session.
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION);

    if (SSL_CTX_set_cipher_list(ctx.get(), kTls12Ciphers) != 1) {
        std::fprintf(stderr, "[TLS] WARNING: Failed to set cipher list\n");
        print_tls_errors();
    }
    // The chain loader reads the leaf first, so a plain one-certificate file
    // works as well as an operator's file with intermediates.
    if (SSL_CTX_use_certificate_chain_file(ctx.get(), cert_path.c_str()) != 1) {
        std::fprintf(stderr, "[TLS] Failed to load certificate: %s\n", cert_path.c_str());
        print_tls_errors();
        return nullptr;
    }
    warn_if_key_exposed(key_path);
    if (SSL_CTX_use_PrivateKey_file(ctx.get(), key_path.c_str(), SSL_FILETYPE_PEM) != 1) {
        std::fprintf(stderr, "[TLS] Failed to load private key: %s\n", key_path.c_str());
        print_tls_errors();
        return nullptr;
    }
    if (SSL_CTX_check_private_key(ctx.get()) != 1) {
        std::fprintf(stderr, "[TLS] Certificate and private key do not match\n");
        print_tls_errors();
        return nullptr;
    }
    std::printf("[TLS] Server TLS context initialized (cert: %s)\n", cert_path.c_str());
    return ctx;
}

std::vector<uint8_t> certificate_spki_der(const SSL_CTX* ctx) {
    if (ctx == nullptr) return {};
    X509* cert = SSL_CTX_get0_certificate(ctx);
    if (cert == nullptr) return {};
    X509_PUBKEY* spki = X509_get_X509_PUBKEY(cert);
    if (spki == nullptr) return {};
    int len = i2d_X509_PUBKEY(spki, nullptr);
    if (len <= 0) return {};
    std::vector<uint8_t> out(static_cast<size_t>(len));
    uint8_t* p = out.data();
    if (i2d_X509_PUBKEY(spki, &p) != len) return {};
    return out;
}

}  // namespace orvane::server
