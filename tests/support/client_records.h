// Records over the test client: send one, or wait for one of a given type and
// decode it. Nothing here checks what the record says.
#pragma once

#include <optional>

#include "common/protocol/message_type.h"
#include "tests/support/test_client.h"

namespace orvane::test {

template <class Record>
BinaryWriter encode(const Record& r) {
    BinaryWriter w;
    serialize(w, r);
    return w;
}

template <class Record>
bool send_record(TestClient& c, MessageType type, const Record& r) {
    return c.send_frame(static_cast<uint16_t>(type), encode(r));
}

// The next frame of `type` decoded as `Record`; nothing on time-out or when it
// does not decode.
template <class Record>
std::optional<Record> await(TestClient& c, MessageType type, int timeout_ms = 15000) {
    auto frame = c.await_frame(timeout_ms, static_cast<uint16_t>(type));
    if (!frame) return std::nullopt;
    Record r;
    BinaryReader reader = frame->reader();
    if (!deserialize(reader, r)) return std::nullopt;
    return r;
}

}  // namespace orvane::test
