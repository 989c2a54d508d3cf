// The gateway's one connection to the MQTT broker (MQTT 5, libmosquitto's
// own thread): its last will, the subscriptions, and every retained message
// kept so that a reconnect publishes the whole state again.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config.h"
#include "metrics.h"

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
    // status_topic: the gateway's own, "online" while connected and
    // "offline" as its last will.
    BrokerLink(const BrokerConfig &config, std::string status_topic, Metrics &metrics);
    ~BrokerLink();
    BrokerLink(const BrokerLink &) = delete;
    BrokerLink &operator=(const BrokerLink &) = delete;

    // Starts connecting (again and again with backoff while the broker is
    // away) and subscribes to `topics` on every connect; on_message runs on
    // the client's thread. False and a message in *error when the client
    // cannot be set up.
    bool Start(const std::vector<std::string> &topics,
               std::function<void(const Incoming &)> on_message, std::string *error);

    // A retained message: kept, and published now if connected.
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
    // Publishes; with `tracked`, keeps the message id until it is acknowledged.
    void Publish(const std::string &topic, const std::string &payload, int qos, bool retain,
                 const mosquitto_property *properties = nullptr, bool tracked = false);

    BrokerConfig config_;
    std::string status_topic_;
    Metrics &metrics_;
    mosquitto *client_ = nullptr;
    std::vector<std::string> topics_;
    std::function<void(const Incoming &)> on_message_;

    std::mutex mutex_; // the retained messages, their order and the state below
    std::map<std::string, std::pair<std::string, int>> retained_; // topic -> payload, qos
    bool connected_ = false;
    std::set<int> unacknowledged_;
    std::condition_variable acknowledged_;
};

} // namespace gateway
