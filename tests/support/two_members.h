// A LiveServer with two plain members, ann and bob, both in the general
// channel, made after the owner so that they hold only the defaults. A
// handler test that needs just that derives from it and adds what its own
// requests need.
#pragma once

#include "tests/support/live_server.h"

namespace orvane::test {

class TwoMembers : public LiveServer {
public:  // reached from table rows
    void SetUp() override {
        LiveServer::SetUp();
        owner_account();
        ann = member("ann");
        bob = member("bob");
        for (Peer* p : {&ann, &bob}) server.channels->session_join(*p->session, GENERAL);
    }

    Peer ann;
    Peer bob;
};

}  // namespace orvane::test
