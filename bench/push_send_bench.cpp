// What a push costs the main thread: RelayPushProvider::send (the device
// query, the copy and the hand-over to the worker) beside the bare device
// query it starts with. The relay is a loopback capture server; the worker
// falls behind, so the queue stays full and drops its oldest, as under a
// slow relay (throttled lines on standard error).
#include <benchmark/benchmark.h>

#include <string>

#include "server/integrations/push_device_store.h"
#include "server/integrations/relay_push_provider.h"
#include "tests/support/http_test_server.h"
#include "tests/support/test_database.h"

using namespace orvane;

namespace {

constexpr const char* BUNDLE = "org.mivra.bench";

struct Fixture {
    test::TestDatabase tdb;
    uint32_t user = 0;
    Fixture() {
        // 2,000 members with two phones each; the recipient is one of them.
        for (int i = 0; i < 2000; ++i) {
            const std::string digits = std::to_string(i);
            std::string name = "m";
            name += digits;
            const uint32_t u = tdb.add_user(name);
            for (const char* t : {"a1", "b2"}) {
                std::string token = digits;
                token += t;
                (void)server::push::upsert_device(tdb.db(), u, token, "ios", "prod", BUNDLE, 1);
            }
            if (i == 1000) user = u;
        }
    }
};

server::PushNotification note(uint32_t user) {
    server::PushNotification n;
    n.user_id = user;
    n.title = "alice";
    n.body = "Sent you a message";
    n.category = "dm";
    n.channel_id = 7;
    n.badge = 1;
    n.data = {{"conversation_id", "7"}, {"sender_id", "3"}};
    return n;
}

void BM_DeviceQuery(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) benchmark::DoNotOptimize(server::push::devices_of(f.tdb.db(), f.user, BUNDLE));
}
BENCHMARK(BM_DeviceQuery)->Unit(benchmark::kMicrosecond);

void BM_RelaySend(benchmark::State& state) {
    Fixture f;
    test::HttpTestServer relay;
    test::HttpTestServer::Reply reply;
    reply.status = 204;
    // Arg 1: a relay that never answers, so the worker sits in one transfer
    // and takes no CPU from the main thread (arg 0: it answers at once).
    reply.silent = state.range(0) == 1;
    relay.reply("/push", reply);
    server::RelayPushProvider::Options o;
    o.drain_deadline = std::chrono::milliseconds(100);
    server::RelayPushProvider provider(relay.url("/push"), "secret", BUNDLE, f.tdb.db(), o);
    const server::PushNotification n = note(f.user);
    for (auto _ : state) provider.send(n);
}
BENCHMARK(BM_RelaySend)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
