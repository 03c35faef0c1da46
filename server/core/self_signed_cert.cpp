/*
 * Generates a 2048-bit RSA key and a certificate signed by that same key, then writes both as PEM
 * files. The certificate gets serial 1, a validity window that starts now and lasts
 * kValiditySeconds, the same common name as subject and issuer, and a SHA-256 signature. Two local
 * helpers open each output file with a chosen permission mode and close it so that write errors
 * are reported. The key file is written before the certificate, and both are written under
 * temporary names first.
 */
#include "server/core/self_signed_cert.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace orvane::server {

namespace {

// 365 days × 86400 seconds = 31536000, which is one non-leap year.
constexpr long kValiditySeconds = 31536000;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Returns null on any failure. On success the FILE owns the descriptor; on failure the descriptor
// is closed here. O_TRUNC empties a file left over from an earlier run, and O_CLOEXEC keeps the
// descriptor out of exec'd children.
FilePtr open_for_write(const std::string& path, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return nullptr;
    // The mode given to open(2) does not apply to a file that already exists.
    if (fchmod(fd, mode) != 0) {
        ::close(fd);
        return nullptr;
    }
    FILE* f = fdopen(fd, "wb");
    if (f == nullptr) ::close(fd);
    return FilePtr(f);
}

// The handle is released and closed here so that the result of fclose is seen; the FileCloser
// deleter discards that result. Buffered PEM output can fail to reach the file only at this point.
bool finish(FilePtr f) { return std::fclose(f.release()) == 0; }

}  // namespace

bool write_self_signed_pair(const std::string& cert_path, const std::string& key_path) {
    // Both handles free themselves on every early return below.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!cert) return false;

    // No version is set: a version 1 certificate without extensions.
    if (ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) != 1) return false;
    if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) == nullptr) return false;
    if (X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds) == nullptr) return false;
    if (X509_set_pubkey(cert.get(), key.get()) != 1) return false;
    X509_NAME* name = X509_get_subject_name(cert.get());
    static const unsigned char kCommonName[] = "Mivra Server";
    // A length of -1 measures the value with strlen, and a loc of -1 appends the entry to the end
    // of the name.
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, kCommonName, -1, -1, 0) != 1) return false;
    // Setting the issuer to the subject's own name is what makes the certificate self-signed.
    if (X509_set_issuer_name(cert.get(), name) != 1) return false;
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return false;

    // Both files are written under temporary names and renamed only when both
    // are complete: a failure leaves neither, so the next start makes a new
    // pair instead of finding half of one.
    const std::string key_tmp = key_path + ".tmp";
    const std::string cert_tmp = cert_path + ".tmp";
    // The key file is created with mode 0600 so it is never readable by others, not even while it
    // sits under its temporary name. The certificate file gets 0644.
    auto write_both = [&] {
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
    // The key is renamed first. If the certificate rename then fails, the new key is removed
    // again, so no new key is left beside a certificate that does not match it.
    if (std::rename(key_tmp.c_str(), key_path.c_str()) != 0) {
        ::unlink(key_tmp.c_str());
        ::unlink(cert_tmp.c_str());
        return false;
    }
    if (std::rename(cert_tmp.c_str(), cert_path.c_str()) != 0) {
        ::unlink(key_path.c_str());
        ::unlink(cert_tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace orvane::server
