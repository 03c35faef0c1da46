// The fixture of an end-to-end test: it owns the real binary, started with
// loose_limits() so that no test trips a rate limit, brings members in and
// into channels, and reads what reached each of them.
//
// A later change's end-to-end test derives its fixture from E2eServer (a SetUp
// that needs more arguments calls start() with them), brings E2eMembers in with
// enter() and join(), speaks with send_record() (client_records.h), and reads
// with drain() or all_of(). Each drain ends at the answer to a heartbeat
// stamped from the member's own counter, so a late answer to an earlier one
// is only another frame.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/message_type.h"
#include "tests/support/client_records.h"
#include "tests/support/e2e_member.h"
#include "tests/support/server_process.h"
#include "tests/support/test_database.h"

namespace orvane::test {

class E2eServer : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    // Starts the server with loose_limits() and then `extra`; a fatal test
    // failure (with the server's output) when it does not come up.
    void start(const std::vector<std::string>& extra = {});
    // The same with the server's own limits, for tests of those limits or of
    // a member's single steps (their SetUp calls it in place of start()).
    void start_with_default_limits(const std::vector<std::string>& extra = {});

    // `m` registered (once) and logged in on a fresh connection; the frames
    // the login sent it (its initial state). Nothing, and a fatal failure,
    // when it cannot get in.
    std::vector<Frame> enter(E2eMember& m);
    // `m` joins `channel`; what that sent it is dropped.
    void join(E2eMember& m, uint32_t channel = GENERAL);
    // Every frame that reached `m` before the answer to a heartbeat sent now:
    // all that the requests so far caused for it.
    std::vector<Frame> drain(E2eMember& m);
    template <class Record>
    std::vector<Record> all_of(E2eMember& m, MessageType type) {
        return decode_all<Record>(drain(m), type);
    }

    ServerProcess server;
};

}  // namespace orvane::test
