// Records over the test client: send one, wait for one of a given type and
// decode it, or gather the frames up to one. Nothing here checks what a record
// says.
//
// A later change's tests, in-process (live_server.h) or end-to-end
// (e2e_member.h), send requests with send_record and read replies with await
// (nothing when none comes: the test asserts) or next_record (the test goes on
// with an empty record after a recorded failure).
#pragma once

#include <gtest/gtest.h>

#include <ios>
#include <optional>
#include <string>
#include <vector>

#include "common/protocol/message_type.h"
#include "common/protocol/shared_records.h"
#include "tests/support/test_client.h"
#include "tests/support/wire_bytes.h"

namespace orvane::test {

template <class Record>
bool send_record(TestClient& c, MessageType type, const Record& r) {
    return c.send_frame(static_cast<uint16_t>(type), encode(r));
}

// The frame's payload decoded as `Record`; a test failure when it does not decode.
template <class Record>
Record decode(const Frame& frame) {
    Record record{};
    BinaryReader reader = frame.reader();
    EXPECT_TRUE(deserialize(reader, record)) << "frame 0x" << std::hex << frame.type;
    return record;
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

// The next frame of `type` decoded as `Record`; a test failure and an empty
// record when none comes in time.
template <class Record>
Record next_record(TestClient& c, MessageType type, int timeout_ms = 5000) {
    auto frame = c.await_frame(timeout_ms, static_cast<uint16_t>(type));
    EXPECT_TRUE(frame.has_value()) << "no frame of type 0x" << std::hex << static_cast<int>(type);
    return frame ? decode<Record>(*frame) : Record{};
}

// Every frame of `type` among `frames`, decoded, in order.
template <class Record>
std::vector<Record> decode_all(const std::vector<Frame>& frames, MessageType type) {
    std::vector<Record> out;
    for (const Frame& f : frames)
        if (f.type == static_cast<uint16_t>(type)) out.push_back(decode<Record>(f));
    return out;
}

// Every frame up to the server's close (none for `timeout_ms` ends it too);
// the connection must be closed by then.
inline std::vector<Frame> last_words(TestClient& c, int timeout_ms = 5000) {
    std::vector<Frame> out;
    while (auto f = c.await_frame(timeout_ms)) out.push_back(*f);
    EXPECT_FALSE(c.is_connected());
    return out;
}

// The text of the first notice among `frames`; empty when there is none.
inline std::string first_notice(const std::vector<Frame>& frames) {
    const auto notes = decode_all<ServerNotice>(frames, MessageType::ServerNotice);
    return notes.empty() ? "" : notes.front().text;
}

// Every frame up to and including the first of type `last`, at most `limit`;
// fewer when one does not come within `timeout_ms` of the one before.
inline std::vector<Frame> frames_until(TestClient& c, MessageType last, int timeout_ms = 5000, size_t limit = 40) {
    std::vector<Frame> out;
    while (out.size() < limit) {
        auto frame = c.await_frame(timeout_ms);
        if (!frame) break;
        out.push_back(*frame);
        if (frame->type == static_cast<uint16_t>(last)) break;
    }
    return out;
}

}  // namespace orvane::test
