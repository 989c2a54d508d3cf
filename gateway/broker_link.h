// The gateway's one connection to the MQTT broker (MQTT 5, libmosquitto's
// own thread): its last will, the subscriptions, every retained message kept
// so that a reconnect publishes the whole state again, and the messages made
// while the broker was away, published in order once it is back. At its
// first connection it also learns which of its controllers another gateway
// already serves.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config.h"
#include "metrics.h"
#include "outbox.h"

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

namespace gateway
{

// Where the answer to a request goes: its result topic and, for an MQTT 5
// request with a response topic, there too with its correlation data.
struct ReplyTo {
    std::string result_topic;
    std::string response_topic; // empty: none
    std::string correlation;    // binary; empty: none
};

struct Incoming {
    std::string topic, payload;
    ReplyTo reply;
};

class BrokerLink
{
public:
    // prefix: the topics' ("tq"); the gateway's own status is
    // PREFIX/_gateways/CLIENT_ID/status, "online" while connected and
    // "offline" as its last will. controllers: the names whose status
    // topics tell whether another gateway serves them.
    BrokerLink(const BrokerConfig &config, const QueueConfig &queue, const std::string &prefix,
               std::vector<std::string> controllers, Metrics &metrics);
    ~BrokerLink();
    BrokerLink(const BrokerLink &) = delete;
    BrokerLink &operator=(const BrokerLink &) = delete;

    // Starts connecting (again and again with backoff while the broker is
    // away); on_message runs on the client's thread for the messages of the
    // topics Subscribe adds. False and a message in *error when the client
    // or the queue's file cannot be set up.
    bool Start(std::function<void(const Incoming &)> on_message, std::string *error);

    // Waits until the first connection has told which controllers another
    // gateway serves (their retained status names a gateway whose own status
    // is online), at most limit_ms; returns them, controller -> gateway.
    // *known false when the broker did not answer in time.
    std::map<std::string, std::string> ServedElsewhere(int limit_ms, bool *known);

    // Subscribes to `topics` now and on every later connect.
    void Subscribe(const std::vector<std::string> &topics);

    // A retained message: kept, and published now if connected and nothing
    // waits before it, else queued. qos: 1 (every message waits for its
    // acknowledgement).
    void Retain(const std::string &topic, const std::string &payload, int qos);
    // The answer to a request, not retained.
    void Answer(const ReplyTo &to, const std::string &payload);
    // The last statuses (retained), then the gateway's "offline", each
    // waited for (a few seconds at most), then a clean disconnect.
    void Finish(const std::vector<std::pair<std::string, std::string>> &statuses);

private:
    static void OnConnect(mosquitto *, void *self, int rc, int flags, const mosquitto_property *);
    static void OnDisconnect(mosquitto *, void *self, int rc, const mosquitto_property *);
    static void OnPublish(mosquitto *, void *self, int mid, int rc, const mosquitto_property *);
    static void OnMessage(mosquitto *, void *self, const mosquitto_message *message,
                          const mosquitto_property *properties);
    // The client's thread: its network loop, started again when it gives up.
    void Loop();
    // Ends the loop: a disconnect, and the thread joined.
    void EndLoop();
    // Publishes (QoS 1 only: each is counted until the broker acknowledges
    // it; `counted` when the caller has counted it already).
    void Publish(const std::string &topic, const std::string &payload, int qos, bool retain,
                 const mosquitto_property *properties = nullptr, bool counted = false);
    // After a connect, once the client has had every message it held from
    // before acknowledged (it sends them again itself): the whole retained
    // state but the topics still queued, then the queue in order.
    void FlushWhenAcknowledged();
    // A message on a controller's or a gateway's status, or the marker that
    // ends the retained ones, while the first connection decides the claims.
    bool TakeClaim(const std::string &topic, const std::string &payload);

    BrokerConfig config_;
    std::string prefix_, status_topic_, marker_topic_;
    std::vector<std::string> controllers_;
    Metrics &metrics_;
    mosquitto *client_ = nullptr;
    std::function<void(const Incoming &)> on_message_;

    std::mutex mutex_; // the retained messages, their order and the state below
    std::vector<std::string> topics_;
    std::map<std::string, std::pair<std::string, int>> retained_; // topic -> payload, qos
    Outbox outbox_;
    bool connected_ = false;
    bool flushing_ = false; // connected, the queue not yet published
    // Messages handed to the client and not yet acknowledged, from before a
    // lost connection too (the client sends those again itself).
    std::atomic<int64_t> unacknowledged_{0};
    std::condition_variable acknowledged_;
    // The claims: decided at the first connection.
    bool claims_decided_ = false;
    std::map<std::string, std::string> status_gateway_; // controller -> gateway it names
    std::map<std::string, bool> gateway_online_;
    std::condition_variable claims_;

    std::thread loop_;
    std::mutex loop_mutex_;
    std::condition_variable loop_ended_;
    bool ending_ = false;
};

} // namespace gateway
