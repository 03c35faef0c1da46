// TLS at start: decides from the two settings whether the run uses TLS, makes
// a self-signed pair when neither file exists, and builds the listener's
// context. When exactly one of the two files exists nothing is generated (an
// operator's certificate or key is never replaced): that is a TLS failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/core/server_fwd.h"

namespace orvane::server {

struct TlsSetupResult {
    bool ok = false;                  // false: start-up must fail
    bool tls_active = false;          // the listener holds a TLS context
    std::vector<uint8_t> spki_der;    // certificate's public key (for the key fingerprint); empty without TLS
};

TlsSetupResult set_up_tls(ConnectionManager& connections, bool tls_enabled, bool allow_plaintext,
                          const std::string& cert_path, const std::string& key_path);

}  // namespace orvane::server
