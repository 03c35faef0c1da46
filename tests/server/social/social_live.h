// The social handlers' tests: a live server whose pushes are recorded, with
// alice and bob logged in over loopback.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/live_server.h"
#include "tests/support/recording_push.h"

namespace orvane::server::test {

class SocialLiveTest : public orvane::test::LiveServer {
public:
    void SetUp() override {
        LiveServer::SetUp();
        server.push = std::make_unique<orvane::test::RecordingPush>(pushes);
        alice = member("alice");
        bob = member("bob");
        ASSERT_NE(alice.session, nullptr);
        ASSERT_NE(bob.session, nullptr);
    }

    // Every frame the peer received since the last look.
    std::vector<orvane::test::Frame> frames(Peer& p) { return frames_before_pong(*p.client); }
    template <class R>
    std::vector<R> got(Peer& p, MessageType type) {
        return orvane::test::decode_all<R>(frames(p), type);
    }
    int64_t rows(const std::string& sql) { return orvane::test::scalar(*server.db, sql); }

    std::vector<PushNotification> pushes;
    Peer alice, bob;
};

}  // namespace orvane::server::test
