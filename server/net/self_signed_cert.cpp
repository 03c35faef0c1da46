/*
 * Makes an RSA key and a certificate signed with that same key, then writes both as PEM files.
 * write_self_signed_pair builds the certificate field by field and checks each OpenSSL step,
 * returning false on any failure while the unique_ptr owners free the key and the certificate. The
 * helpers handle the files and the name text: open_for_write opens a file with a forced mode,
 * finish reports whether fclose flushed, and subject_alt_names builds the text given to
 * add_extension. The files are written under .tmp names and renamed into place, the key first and
 * then the certificate.
 */
#include "server/net/self_signed_cert.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <memory>

namespace orvane::server {

namespace {

constexpr long kValiditySeconds = 31536000;

// Closes any FILE still owned on an early return.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

FilePtr open_for_write(const std::string& path, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    // O_TRUNC replaces whatever the file held before.
    if (fd < 0) return nullptr;
    // The mode given to open(2) does not apply to a file that already exists.
    if (fchmod(fd, mode) != 0) {
        ::close(fd);
        return nullptr;
    }
    FILE* f = fdopen(fd, "wb");
    // When fdopen fails, the descriptor is closed here; a null FilePtr runs no deleter.
    if (f == nullptr) ::close(fd);
    return FilePtr(f);
}

// fclose writes out the buffered PEM text, so its result tells whether the file is complete;
// release() keeps the deleter from closing a second time.
bool finish(FilePtr f) { return std::fclose(f.release()) == 0; }

// The machine's host name and localhost, as DNS names.
std::string subject_alt_names() {
    // Reading at most 255 bytes into the zeroed array leaves the last byte zero, so host stays
    // terminated even if the name is cut short.
    char host[256] = {};
    std::string names;
    // Skipped when the host name is localhost itself, so that name is not listed twice.
    if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0' && std::string(host) != "localhost") {
        // Only characters a DNS name may hold: anything else would make the
        // extension unparsable.
        bool plain = true;
        for (const char* p = host; *p; ++p)
            plain = plain && (std::isalnum(static_cast<unsigned char>(*p)) || *p == '-' || *p == '.');
        if (plain) names = std::string("DNS:") + host + ",";
    }
    // E.g. host srv1 gives DNS:srv1,DNS:localhost.
    return names + "DNS:localhost";
}

bool add_extension(X509* cert, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is passed as both issuer and subject, because it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr) return false;
    // X509_add_ext stores its own copy, so this extension is freed on both paths.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

}  // namespace

bool write_self_signed_pair(const std::string& cert_path, const std::string& key_path) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!cert) return false;

    // Version 3, so that the names a client checks can be carried.
    if (X509_set_version(cert.get(), X509_VERSION_3) != 1) return false;
    if (ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) != 1) return false;
    if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) == nullptr) return false;
    if (X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds) == nullptr) return false;
    if (X509_set_pubkey(cert.get(), key.get()) != 1) return false;
    X509_NAME* name = X509_get_subject_name(cert.get());
    static const unsigned char kCommonName[] = "Mivra Server";
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, kCommonName, -1, -1, 0) != 1) return false;
    // Issuer equals subject in a self-signed certificate.
    if (X509_set_issuer_name(cert.get(), name) != 1) return false;
    if (!add_extension(cert.get(), NID_subject_alt_name, subject_alt_names())) return false;
    if (!add_extension(cert.get(), NID_basic_constraints, "critical,CA:FALSE")) return false;
    // X509_sign returns the signature length, so any value of 0 or less is a failure.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return false;

    // Both files are written under temporary names and renamed only when both
    // are complete: a failure leaves neither, so the next start makes a new
    // pair instead of finding half of one.
    const std::string key_tmp = key_path + ".tmp";
    const std::string cert_tmp = cert_path + ".tmp";
    auto write_both = [&] {
        // The key goes first and is opened with mode 0600, and fchmod applies that mode even to an
        // existing file.
        FilePtr key_file = open_for_write(key_tmp, 0600);
        if (!key_file) return false;
        if (PEM_write_PrivateKey(key_file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) return false;
        if (!finish(std::move(key_file))) return false;
        FilePtr cert_file = open_for_write(cert_tmp, 0644);
        if (!cert_file) return false;
        if (PEM_write_X509(cert_file.get(), cert.get()) != 1) return false;
        return finish(std::move(cert_file));
    };
    if (!write_both()) {
        ::unlink(key_tmp.c_str());
        ::unlink(cert_tmp.c_str());
        return false;
    }
    if (std::rename(key_tmp.c_str(), key_path.c_str()) != 0) {
        ::unlink(key_tmp.c_str());
        ::unlink(cert_tmp.c_str());
        return false;
    }
    // If this rename fails, the new key is removed again so it does not sit next to a certificate
    // that is not its own.
    if (std::rename(cert_tmp.c_str(), cert_path.c_str()) != 0) {
        ::unlink(key_path.c_str());
        ::unlink(cert_tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace orvane::server
