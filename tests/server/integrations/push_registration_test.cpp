// Push-device registration against an in-process server: the refusals in
// their order, the upsert that keeps the first registration time, and an
// unregistration that touches only the caller's own token.
#include <gtest/gtest.h>

#include <string>

#include "common/protocol/auth_records.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {
namespace {

using orvane::test::LiveServer;

class PushRegistration : public LiveServer {
protected:
    void SetUp() override {
        LiveServer::SetUp();
        server.config.push_enabled = true;
    }
    PushDeviceRegisterAck reg(Peer& p, const PushDeviceRegister& r) {
        call(&OrvaneServer::handle_push_device_register, *p.session, r);
        return next_record<PushDeviceRegisterAck>(*p.client, MessageType::PushDeviceRegisterAck);
    }
    int64_t rows(const std::string& where) {
        return scalar(*server.db, "SELECT COUNT(*) FROM push_device_tokens WHERE " + where);
    }
};

TEST_F(PushRegistration, FieldsAreCheckedInOrder) {
    std::string hex256(256, 'a');
    hex256.replace(128, 128, 128, 'F');  // both cases pass
    std::string hex257 = hex256;
    hex257.push_back('0');
    struct Case {
        const char* name;
        PushDeviceRegister request;
        std::string error;  // "" = stored
    };
    const Case cases[] = {
        {"256 hex digits", {hex256, "ios", "prod", "org.app"}, ""},
        {"257 hex digits", {hex257, "ios", "prod", "org.app"}, "invalid registration fields"},
        {"empty token", {"", "ios", "prod", "org.app"}, "invalid registration fields"},
        {"empty platform", {"ab", "", "prod", "org.app"}, "invalid registration fields"},
        {"empty env", {"ab", "ios", "", "org.app"}, "invalid registration fields"},
        {"empty bundle", {"ab", "ios", "prod", ""}, "invalid registration fields"},
        {"a g", {"abg0", "ios", "prod", "org.app"}, "device_token must be hex"},
        {"a blank", {"ab 01", "ios", "prod", "org.app"}, "device_token must be hex"},
        // Length is judged before the digits.
        {"long and not hex", {std::string(257, 'z'), "ios", "prod", "org.app"}, "invalid registration fields"},
    };
    std::string name = "m";
    for (const Case& c : cases) {
        name.push_back('x');  // a member per case: each starts with a full rate bucket
        Peer p = member(name);
        const PushDeviceRegisterAck ack = reg(p, c.request);
        EXPECT_EQ(ack.success, c.error.empty()) << c.name;
        EXPECT_EQ(ack.message, c.error) << c.name;
        EXPECT_EQ(rows("user_id = " + std::to_string(p.session->user_id)), c.error.empty() ? 1 : 0) << c.name;
    }

    server.config.push_enabled = false;  // only this key is asked, not the relay settings
    Peer off = member("off");
    const PushDeviceRegisterAck ack = reg(off, {"ab", "ios", "prod", "org.app"});
    EXPECT_FALSE(ack.success);
    EXPECT_EQ(ack.message, "push not enabled on this server");
}

TEST_F(PushRegistration, ReRegisteringKeepsTheFirstTimeAndUnregisterTouchesOnlyOwnRows) {
    Peer alice = member("alice");
    Peer bob = member("bob");
    ASSERT_TRUE(reg(alice, {"abcd", "ios", "sandbox", "org.app"}).success);
    ASSERT_TRUE(reg(bob, {"abcd", "ios", "prod", "org.app"}).success);  // the same token is bob's own row
    const std::string a = "user_id = " + std::to_string(alice.session->user_id);
    exec("UPDATE push_device_tokens SET created_at = 5, last_seen = 5 WHERE " + a);
    ASSERT_TRUE(reg(alice, {"abcd", "android", "prod", "org.app2"}).success);
    EXPECT_EQ(rows(a), 1);
    EXPECT_EQ(scalar(*server.db, "SELECT created_at FROM push_device_tokens WHERE " + a), 5);
    EXPECT_GT(scalar(*server.db, "SELECT last_seen FROM push_device_tokens WHERE " + a), 5);
    EXPECT_EQ(text(*server.db, "SELECT platform || env || bundle_id FROM push_device_tokens WHERE " + a),
              "androidprodorg.app2");

    // Unknown, empty and bob's token from alice: nothing changes and nothing is answered.
    server.config.push_enabled = false;  // unregistering does not need push
    for (const char* token : {"ffff", "", "ABCD"})
        call(&OrvaneServer::handle_push_device_unregister, *alice.session, PushDeviceUnregister{token});
    call(&OrvaneServer::handle_push_device_unregister, *bob.session, PushDeviceUnregister{"ffff"});
    EXPECT_EQ(rows("1"), 2);
    call(&OrvaneServer::handle_push_device_unregister, *alice.session, PushDeviceUnregister{"abcd"});
    EXPECT_EQ(rows(a), 0);
    EXPECT_EQ(rows("1"), 1);
    const auto frames = frames_before_pong(*alice.client);
    for (const auto& f : frames) EXPECT_NE(f.type, static_cast<uint16_t>(MessageType::PushDeviceRegisterAck));
}

}  // namespace
}  // namespace orvane::server::test
