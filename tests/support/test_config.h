// The configuration of an in-process server in a temporary folder: ephemeral
// ports, every file in the folder. Needs no test framework, so the fuzz
// programs that run a whole server use it too.
#pragma once

#include "server/config/server_config.h"
#include "tests/support/temp_dir.h"

namespace orvane::test {

// Plaintext unless `tls`; voice on any free UDP port, no STUN port; every file
// in `dir`.
inline server::ServerConfig server_test_config(const TempDir& dir, bool tls = false) {
    server::ServerConfig c;
    c.tcp_port = 0;
    c.udp_port = 0;
    c.p2p_port = 0;
    c.db_path = dir.file("orvane.db");
    c.media_dir = dir.file("media_storage");
    c.tls_cert = dir.file("server.crt");
    c.tls_key = dir.file("server.key");
    c.tls_enabled = tls;
    c.allow_plaintext = !tls;
    return c;
}

}  // namespace orvane::test
