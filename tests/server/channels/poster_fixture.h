// A member, alice, joined to one channel of every kind a post can meet, named
// for its kind ("announce", "pictures", "forum", "voice", "hybrid", "private",
// "slow", the encrypted "secret" and "general"), and fresh authors logged in on
// her session, each with its own rate bucket and slow-mode stamps.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "server/channels/channel_manager.h"
#include "tests/support/live_server.h"

namespace orvane::server::test {

class PosterFixture : public LiveServer {
public:
    explicit PosterFixture(uint32_t slow_mode_sec) : slow_mode_sec_(slow_mode_sec) {}

    void SetUp() override {
        LiveServer::SetUp();
        alice = member("alice");
        ASSERT_NE(alice.session, nullptr);
        owner = owner_account();
        for (const auto& [name, type] : std::vector<std::pair<std::string, ChannelType>>{
                 {"announce", ChannelType::Announcements},
                 {"pictures", ChannelType::Media},
                 {"forum", ChannelType::Forum},
                 {"voice", ChannelType::Voice},
                 {"hybrid", ChannelType::Hybrid},
                 {"private", ChannelType::Text},
                 {"slow", ChannelType::Text}}) {
            channel[name] = LiveServer::channel(name, type, name == "private");
        }
        channel["secret"] = LiveServer::channel("secret", ChannelType::Text, false, true);
        channel["general"] = GENERAL_CHANNEL_ID;
        ASSERT_TRUE(server.channels->set_slow_mode_sec(channel["slow"], slow_mode_sec_));
        for (const auto& [name, id] : channel) server.channels->session_join(*alice.session, id);
    }

    // A fresh member on alice's session.
    uint32_t fresh_user() {
        const std::string name = "poster" + std::to_string(++users_made);
        const uint32_t id = account(name);
        log_in(alice.session->id, id, name);
        return id;
    }

    Peer alice;
    uint32_t owner = 0;
    std::map<std::string, uint32_t> channel;
    int users_made = 0;

private:
    uint32_t slow_mode_sec_;
};

}  // namespace orvane::server::test
