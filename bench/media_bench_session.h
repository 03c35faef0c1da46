// What the upload and download benchmarks share: the release binary started
// with media limits out of the way and its owner logged in (the first account:
// an administrator, past any quota), and the chunk frames of one upload.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/spawned_server.h"
#include "common/protocol/media_records.h"
#include "tests/support/client_records.h"
#include "tests/support/e2e_member.h"
#include "tests/support/test_client.h"

namespace orvane::bench {

// False, with the reason on `state`, when the server did not start or the
// owner could not log in.
inline bool start_with_owner(SpawnedServer& server, test::TestClient& c, const std::string& tag,
                             benchmark::State& state) {
    if (!server.start(ORVANE_SERVER_BINARY, "", "rl_media=1000,1000\nrl_login=1000,1000\nrl_register=1000,1000\n",
                      tag)) {
        state.SkipWithError(("server did not start: " + server.log_text()).c_str());
        return false;
    }
    if (!c.connect(server.port()) || !c.read_greeting() || !test::register_user(c, "owner") ||
        !test::login(c, "owner")) {
        state.SkipWithError("could not log in");
        return false;
    }
    return true;
}

// Sends `file_bytes` of filler as chunk frames of `chunk` bytes at rising offsets.
inline bool send_upload_chunks(test::TestClient& c, uint64_t media_id, uint32_t file_bytes, uint32_t chunk) {
    MediaUploadChunk frame{media_id, 0, std::vector<uint8_t>(chunk, 0x5A)};
    for (uint32_t at = 0; at < file_bytes; at += chunk) {
        frame.offset = at;
        if (!test::send_record(c, MessageType::MediaUploadChunk, frame)) return false;
    }
    return true;
}

}  // namespace orvane::bench
