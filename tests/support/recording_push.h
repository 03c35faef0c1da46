// A push provider that keeps every notification it is handed, in order, so
// tests can read who was pushed and with what.
#pragma once

#include <vector>

#include "server/integrations/push_provider.h"

namespace orvane::test {

class RecordingPush final : public server::PushProvider {
public:
    explicit RecordingPush(std::vector<server::PushNotification>& out) : out_(out) {}
    void send(const server::PushNotification& n) override { out_.push_back(n); }

private:
    std::vector<server::PushNotification>& out_;
};

}  // namespace orvane::test
