// TLS at start: the self-signed pair, the choice between TLS, plaintext and
// refusing to start, and what a client then meets.
#include "server/net/tls_setup.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tests/server/net/transport_harness.h"

using namespace orvane;
using namespace orvane::test;
using orvane::server::ConnectionManager;
using orvane::server::set_up_tls;

namespace {

// Reads a whole file as bytes. A missing file gives an empty string, so before-and-after
// comparisons still work for paths that do not exist.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Overwrites the file with text; the temporary stream flushes and closes at the end of the
// statement.
void spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

TEST(TlsSetup, MakesASelfSignedPairWhenBothFilesAreMissing) {
    TempDir dir;
    const std::string cert = dir.file("server.crt"), key = dir.file("server.key");
    ConnectionManager mgr;
    ASSERT_TRUE(mgr.start(0));
    // TLS is on, plaintext is not allowed, and neither path exists yet in the fresh temporary
    // directory.
    auto result = set_up_tls(mgr, true, false, cert, key);
    ASSERT_TRUE(result.ok);
    EXPECT_TRUE(result.tls_active);
    EXPECT_FALSE(result.spki_der.empty());

    // The generated key must be readable and writable by its owner only (0600).
    struct stat st {};
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    FILE* f = fopen(cert.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    ASSERT_NE(x, nullptr);
    // The buffer holds at most 63 characters plus the terminator; a longer name would be cut and
    // fail the comparison.
    char cn[64] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, cn, sizeof cn);
    EXPECT_STREQ(cn, "Mivra Server");
    // Self-signed: the subject and issuer names must be equal.
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)), 0);
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(x)), 1);
    EXPECT_EQ(X509_get_signature_nid(x), NID_sha256WithRSAEncryption);
    EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(x)), 2048);
    int days = 0, secs = 0;
    // The validity span must come to exactly 365 days: days * 86400 + secs = 31536000 seconds.
    ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(x), X509_get0_notAfter(x));
    EXPECT_EQ(days * 86400 + secs, 31536000);
    EXPECT_EQ(X509_get_version(x), X509_VERSION_3);
    std::vector<std::string> dns;
    // The decoded subject-alternative-name list is owned here and freed below. Only its DNS
    // entries are collected; they must include localhost and this machine's host name.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr));
    ASSERT_NE(names, nullptr);
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
        if (n->type == GEN_DNS)
            dns.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(n->d.dNSName)),
                             static_cast<size_t>(ASN1_STRING_length(n->d.dNSName)));
    }
    GENERAL_NAMES_free(names);
    char host[256] = {};
    // Passing size - 1 keeps the last byte zero in case gethostname truncates without terminating.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_NE(std::find(dns.begin(), dns.end(), "localhost"), dns.end());
    EXPECT_NE(std::find(dns.begin(), dns.end(), std::string(host)), dns.end());
    X509_free(x);

    // A second start uses the files as they are.
    const std::string before = slurp(cert);
    // The files now exist, so setup loads them instead of making new ones. The listener's SPKI
    // matching the first result shows the same key is in use.
    ConnectionManager again;
    ASSERT_TRUE(again.start(0));
    EXPECT_TRUE(set_up_tls(again, true, false, cert, key).ok);
    EXPECT_EQ(slurp(cert), before);
    EXPECT_EQ(again.listener().certificate_spki_der(), result.spki_der);
}

TEST(TlsSetup, DecidesBetweenTlsPlaintextAndRefusal) {
    const SharedTlsFiles& good = shared_tls_files();
    TempDir dir;
    const std::string other_cert = dir.file("other.crt"), other_key = dir.file("other.key");
    ASSERT_TRUE(server::write_self_signed_pair(other_cert, other_key));
    const std::string garbage = dir.file("garbage.pem");
    spit(garbage, "not a certificate\n");
    const std::string missing = dir.file("missing.pem");

    // ok means setup allows the server to start; tls_active means the listener serves TLS.
    struct Case {
        const char* name;
        bool tls_enabled;
        bool allow_plaintext;
        std::string cert, key;
        bool ok, tls_active;
    };
    // If TLS cannot start (a file missing, a mismatched pair, or an unreadable certificate), the
    // result is plaintext when it is allowed and refusal otherwise. TLS turned off without
    // plaintext allowed is also a refusal.
    const Case cases[] = {
        {"valid pair", true, false, good.cert, good.key, true, true},
        {"TLS off, plaintext allowed", false, true, good.cert, good.key, true, false},
        {"TLS off, plaintext not allowed", false, false, good.cert, good.key, false, false},
        {"key missing, certificate kept", true, false, good.cert, missing, false, false},
        {"certificate missing, key kept", true, true, missing, good.key, true, false},
        {"mismatched pair", true, false, good.cert, other_key, false, false},
        {"mismatched pair, plaintext allowed", true, true, other_cert, good.key, true, false},
        {"unreadable certificate", true, false, garbage, good.key, false, false},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Files are read before setup so the checks below can show they were left untouched.
        const std::string cert_before = slurp(tc.cert), key_before = slurp(tc.key);
        ConnectionManager mgr;
        ASSERT_TRUE(mgr.start(0));
        auto r = set_up_tls(mgr, tc.tls_enabled, tc.allow_plaintext, tc.cert, tc.key);
        EXPECT_EQ(r.ok, tc.ok);
        EXPECT_EQ(r.tls_active, tc.tls_active);
        // The manager's own state must agree with the result, and an SPKI is present exactly when
        // TLS is active.
        EXPECT_EQ(mgr.tls_enabled(), tc.tls_active);
        EXPECT_EQ(r.spki_der.empty(), !tc.tls_active);
        // An operator's file is never replaced, and a missing one not made.
        EXPECT_EQ(slurp(tc.cert), cert_before);
        EXPECT_EQ(slurp(tc.key), key_before);
        EXPECT_FALSE(std::filesystem::exists(missing));
    }
}

TEST(TlsSetup, KeyReadableByOthersIsUsedWithAWarning) {
    const SharedTlsFiles& good = shared_tls_files();
    TempDir dir;
    const std::string key = dir.file("shared.key");
    spit(key, slurp(good.key));
    // 0640 lets the group read the key and 0644 lets everyone read it. Both must trigger the
    // warning, while init_tls still succeeds.
    for (mode_t mode : {0600, 0640, 0644}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(chmod(key.c_str(), mode), 0);
        ConnectionManager mgr;
        ASSERT_TRUE(mgr.start(0));
        testing::internal::CaptureStderr();
        EXPECT_TRUE(mgr.init_tls(good.cert, key));
        const std::string err = testing::internal::GetCapturedStderr();
        // The search only requires the warning to be somewhere in stderr; the whole capture is
        // printed if the check fails.
        EXPECT_EQ(err.find("[TLS] WARNING: Private key " + key + " is readable by other users") != std::string::npos,
                  mode != 0600)
            << err;
    }
}
