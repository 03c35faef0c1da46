// A self-signed RSA-2048 certificate (SHA-256, serial 1, valid 365 days, v3,
// subject and issuer CN "Mivra Server", subjectAltName for the host name and
// localhost, not a CA) and its key, for a first start without
// operator-supplied files.
#pragma once

#include <string>

namespace orvane::server {

// Writes the unencrypted PEM key (mode 0600) and then the PEM certificate,
// replacing both files. Prints nothing; false on any failure.
bool write_self_signed_pair(const std::string& cert_path, const std::string& key_path);

}  // namespace orvane::server
