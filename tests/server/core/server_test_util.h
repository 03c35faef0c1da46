// An in-process server in a temporary folder, on ephemeral ports, for tests
// that drive its passes themselves.
#pragma once

#include "server/core/orvane_server.h"
#include "tests/support/temp_dir.h"

namespace orvane::server::test {

// Plaintext unless `tls`; voice on any free UDP port, no STUN port.
inline ServerConfig server_test_config(const ::orvane::test::TempDir& dir, bool tls = false) {
    ServerConfig c;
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

}  // namespace orvane::server::test
