/*
 * Implements the E2eServer fixture's start, entry, channel join and drain on top of the e2e_member
 * helpers.
 */
#include "tests/support/e2e_server.h"

#include "common/protocol/channel_records.h"

namespace orvane::test {

namespace {

void start_server(ServerProcess& server, std::vector<std::string> args, const std::vector<std::string>& extra) {
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(server.start(args)) << server.output();
}

}  // namespace

void E2eServer::start(const std::vector<std::string>& extra) { start_server(server, loose_limits(server), extra); }

void E2eServer::start_with_default_limits(const std::vector<std::string>& extra) {
    start_server(server, ephemeral_ports(), extra);
}

std::vector<Frame> E2eServer::enter(E2eMember& m) {
    // ASSERT_TRUE can only return from a void function, so it runs inside a lambda, and
    // HasFatalFailure() then turns a failure into an empty result.
    [&] { ASSERT_TRUE(test::enter(m, server)); }();
    if (HasFatalFailure()) return {};
    return drain(m);
}

void E2eServer::join(E2eMember& m, uint32_t channel) {
    ASSERT_TRUE(send_record(m.client, MessageType::ChannelJoin, ChannelJoin{channel})) << m.name;
    drain(m);
}

// The stamp is incremented before use, so each drain waits for a new stamp, starting at 101.
std::vector<Frame> E2eServer::drain(E2eMember& m) { return frames_until_pong(m.client, ++m.stamp); }

}  // namespace orvane::test
