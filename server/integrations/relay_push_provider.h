// The push provider that passes notifications to an outside push relay over
// HTTPS, on its own worker thread, so a slow or dead relay costs the
// producers nothing.
//
// send (main thread) reads the recipient's devices (push_device_store.h) and,
// when there are any, hands the notification and the devices over once the
// pass's writes commit (after_commit): a lost batch pushes nothing. The worker
// never reads the database. The queue holds at most `queue_max` entries; when
// full the oldest is dropped. Delivery is one POST per notification, never
// retried; failures are logged on standard error, never returned.
//
// The worker starts in the constructor. The destructor lets the worker
// deliver what is queued for up to `drain_deadline`, then cuts the transfer
// under way and drops the rest with one line.
//
// Threads: send and the hand-over on the main thread; mutex_ guards queue_
// and stop_; the worker alone delivers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "server/core/interval_log.h"
#include "server/integrations/push_device_store.h"
#include "server/integrations/push_provider.h"

namespace orvane::server {

class RelayPushProvider final : public PushProvider {
public:
    struct Options {
        size_t queue_max = 1000;
        std::chrono::milliseconds drain_deadline{10000};
        long timeout_ms = 5000;  // connect, and the whole request
        std::string ca_file;     // tests only: trust this PEM instead of the system's certificates
    };

    // One notification with the devices it goes to.
    struct Delivery {
        PushNotification notification;
        std::vector<push::PushDevice> devices;
    };

    RelayPushProvider(std::string relay_url, std::string relay_secret, std::string bundle_id, Database& db,
                      Options options);
    RelayPushProvider(std::string relay_url, std::string relay_secret, std::string bundle_id, Database& db)
        : RelayPushProvider(std::move(relay_url), std::move(relay_secret), std::move(bundle_id), db, Options{}) {}
    ~RelayPushProvider() override;
    RelayPushProvider(const RelayPushProvider&) = delete;
    RelayPushProvider& operator=(const RelayPushProvider&) = delete;

    void send(const PushNotification& notification) override;
    bool reaches_relay() const override { return true; }

    // The JSON body of one delivery.
    static std::string request_body(const std::string& bundle_id, const Delivery& delivery);

private:
    void enqueue(Delivery delivery);  // main thread
    void worker_loop();
    void deliver_one(const Delivery& delivery);  // worker thread

    const std::string relay_url_;
    const std::string relay_secret_;
    const std::string bundle_id_;
    Database& db_;
    const Options options_;
    Mutex mutex_;
    CondVar wake_;
    std::deque<Delivery> queue_ GUARDED_BY(mutex_);
    bool stop_ GUARDED_BY(mutex_) = false;
    // Steady ms after which the worker drops what is left and a transfer
    // under way is cut; set by the destructor. Atomic: the transfer's
    // progress call reads it without the lock.
    std::atomic<int64_t> give_up_at_ms_{INT64_MAX};
    IntervalLog drop_log_;     // main thread
    IntervalLog failure_log_;  // worker thread
    std::thread worker_;       // last: it starts once everything above exists
};

// Whether the relay URL may carry the secret: https, or plain http to a
// loopback host (a relay on this machine). Tests and make_push_provider ask.
bool relay_url_acceptable(const std::string& url);

}  // namespace orvane::server
