// Incremental SHA-256 over one OpenSSL digest context. The context may be
// missing when it could not be created: then update does nothing, reset
// returns false and final returns an empty result. One user at a time.
#pragma once

#include <cstdint>
#include <vector>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace orvane::crypto {

class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void update(const uint8_t* data, uint64_t length);
    // Creates the context if missing and restarts the digest.
    bool reset();
    // The 32-byte digest of everything fed since the last start (empty on
    // failure); the stream then starts over for new data.
    std::vector<uint8_t> final();

private:
    EVP_MD_CTX* ctx_ = nullptr;
};

}  // namespace orvane::crypto
