/*
 * Keeps one MQTT 5 client connected to a broker on a thread of its own and publishes through it in
 * a fixed order across lost connections. Callers' threads enter through Start, Subscribe, Retain,
 * Answer and Finish, while the static callbacks run on the client's thread; mutex_ guards the
 * state both sides share. After each connect, new retained values go to the outbox until the
 * earlier messages are acknowledged, then the retained values and the queue are flushed.
 * ServedElsewhere waits for a round of retained statuses, closed by a marker message that this
 * client sends to itself. Start comes first, and Finish ends the link.
 */
#include "broker_link.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <chrono>
#include <cstdlib>
#include <iostream>

#include <nlohmann/json.hpp>

namespace gateway
{
namespace
{

// Finish waits this long at most twice, once for the flush and once for the acknowledgements, so
// it can take about 6 s in all.
constexpr int kFinishWaitMs = 3000; // for the last statuses' acknowledgements

// Shared by all links of the process: mosquitto_lib_init is not thread-safe, so only the first
// constructor runs it.
std::once_flag library_initialised;

} // namespace

// Builds the topics and touches no network. With prefix "plant" and client id "gw1", the status
// topic is "plant/_gateways/gw1/status", the marker topic "plant/_gateways/gw1/claims" and the
// queue's name "gw1.queue".
BrokerLink::BrokerLink(const BrokerConfig &config, const QueueConfig &queue,
                       const std::string &prefix, std::vector<std::string> controllers,
                       Metrics &metrics)
    : config_(config), prefix_(prefix),
      status_topic_(prefix + "/_gateways/" + config.client_id + "/status"),
      marker_topic_(prefix + "/_gateways/" + config.client_id + "/claims"),
      controllers_(std::move(controllers)), metrics_(metrics),
      outbox_(queue, config.client_id + ".queue", metrics)
{
    std::call_once(library_initialised, [] { mosquitto_lib_init(); });
}

BrokerLink::~BrokerLink()
{
    // The thread must have ended before the client is destroyed, since Loop uses client_ until it
    // returns. After Finish the second EndLoop finds no thread to join.
    if (client_) {
        EndLoop();
        mosquitto_destroy(client_);
    }
}

bool BrokerLink::Start(std::function<void(const Incoming &)> on_message, std::string *error)
{
    // Set before the thread starts, because a message may arrive as soon as the client is
    // connected.
    on_message_ = std::move(on_message);
    if (!outbox_.Open(error))
        return false;
    // The clean start leaves no subscriptions with the broker between connections, which is why
    // OnConnect subscribes to everything again. The last argument comes back as self in the
    // callbacks, so this object must stay at its address while the client exists.
    client_ = mosquitto_new(config_.client_id.c_str(), true, this);
    if (!client_) {
        *error = "cannot create the MQTT client";
        return false;
    }
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // Each message out at once, not held back for the broker's acknowledgement
    // of the last one (Nagle's algorithm beside delayed ACKs: 40 ms).
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_v5_callback_set(client_, OnConnect);
    mosquitto_disconnect_v5_callback_set(client_, OnDisconnect);
    mosquitto_publish_v5_callback_set(client_, OnPublish);
    mosquitto_message_v5_callback_set(client_, OnMessage);
    // The will has to be set before connecting. The broker publishes it, retained, when the
    // connection ends without a proper disconnect, so other gateways see this one as offline; 7 is
    // the length of "offline".
    int rc = mosquitto_will_set_v5(client_, status_topic_.c_str(), 7, "offline", 1, true, nullptr);
    if (rc == MOSQ_ERR_SUCCESS && !config_.username.empty())
        rc = mosquitto_username_pw_set(client_, config_.username.c_str(),
                                       config_.password.empty() ? nullptr
                                                                : config_.password.c_str());
    if (rc == MOSQ_ERR_SUCCESS && config_.tls.enabled())
        rc = mosquitto_tls_set(client_, config_.tls.ca_file.c_str(), nullptr,
                               config_.tls.cert_file.empty() ? nullptr : config_.tls.cert_file.c_str(),
                               config_.tls.key_file.empty() ? nullptr : config_.tls.key_file.c_str(),
                               nullptr);
    // Pauses between the library's own attempts grow from 1 s to at most 30 s.
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_reconnect_delay_set(client_, 1, 30, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        *error = std::string("MQTT client: ") + mosquitto_strerror(rc);
        return false;
    }
    // Tells the library that several threads use the client, which it cannot know when the loop's
    // thread is not started by mosquitto_loop_start.
    mosquitto_threaded_set(client_, true);
    // A broker that is not there yet is tried again by the client's thread.
    rc = mosquitto_connect_async(client_, config_.host.c_str(), config_.port, config_.keepalive_s);
    if (rc != MOSQ_ERR_SUCCESS)
        std::cerr << "tq_gateway: broker " << config_.host << ":" << config_.port << ": "
                  << mosquitto_strerror(rc) << "; trying again" << std::endl;
    loop_ = std::thread([this] { Loop(); });
    return true;
}

void BrokerLink::Loop()
{
    for (;;) {
        // Reconnects by itself after a lost connection; gives up on a
        // refused login or a protocol error, which a broker's restart or a
        // password file read again can end: tried again a second later.
        mosquitto_loop_forever(client_, 1000, 1);
        // Under the lock that EndLoop sets ending_ and disconnects under:
        // a reconnect either comes before that disconnect, which then ends
        // the loop again, or sees ending_ and does not happen.
        std::unique_lock<std::mutex> lock(loop_mutex_);
        if (loop_ended_.wait_for(lock, std::chrono::seconds(1), [&] { return ending_; }))
            return;
        mosquitto_reconnect(client_);
    }
}

// Must not be called from a callback: those run on the thread that is joined here.
void BrokerLink::EndLoop()
{
    {
        std::lock_guard<std::mutex> lock(loop_mutex_);
        ending_ = true;
        // Makes mosquitto_loop_forever return, so that Loop gets to see ending_.
        mosquitto_disconnect(client_);
    }
    loop_ended_.notify_all();
    if (loop_.joinable())
        loop_.join();
}

// Maps each controller to the other gateway that claims it. Blocks until TakeClaim sees the marker
// or limit_ms passes; on a timeout *known is false and the map empty, which does not mean that
// nobody serves them. Must not run on the client's thread, which delivers the marker.
std::map<std::string, std::string> BrokerLink::ServedElsewhere(int limit_ms, bool *known)
{
    std::unique_lock<std::mutex> lock(mutex_);
    *known = claims_.wait_for(lock, std::chrono::milliseconds(limit_ms),
                              [&] { return claims_decided_; });
    claims_decided_ = true; // later connections do not ask again
    std::map<std::string, std::string> elsewhere;
    if (!*known)
        return elsewhere;
    // A claim counts only if the gateway it names is someone else and has itself been seen online.
    // A status naming "gw2" is ignored when gw2's retained status is "offline", as its will leaves
    // it after a crash.
    for (const auto &[controller, gateway] : status_gateway_) {
        auto online = gateway_online_.find(gateway);
        if (gateway != config_.client_id && online != gateway_online_.end() && online->second)
            elsewhere[controller] = gateway;
    }
    return elsewhere;
}

void BrokerLink::Subscribe(const std::vector<std::string> &topics)
{
    // OnConnect reads topics_ and sets connected_ under the same lock, so a topic added here is
    // either subscribed now or by the next connect, and none falls between.
    std::lock_guard<std::mutex> lock(mutex_);
    topics_.insert(topics_.end(), topics.begin(), topics.end());
    if (connected_)
        for (const std::string &topic : topics)
            mosquitto_subscribe(client_, nullptr, topic.c_str(), 1);
}

void BrokerLink::Publish(const std::string &topic, const std::string &payload, int qos,
                         bool retain, const mosquitto_property *properties, bool counted)
{
    // Counted before the call: the acknowledgement can reach OnPublish on the client's thread
    // before mosquitto_publish_v5 returns. A caller passing counted has already done this itself.
    if (!counted)
        ++unacknowledged_;
    const int rc = mosquitto_publish_v5(client_, nullptr, topic.c_str(),
                                        static_cast<int>(payload.size()), payload.data(), qos,
                                        retain, properties);
    if (rc != MOSQ_ERR_SUCCESS) {
        // Refused by the client itself (not for want of a connection: a QoS 1
        // message then waits in the client): retained ones go out again on
        // the next connect.
        --unacknowledged_;
        return;
    }
    metrics_.CountPublish();
}

void BrokerLink::Retain(const std::string &topic, const std::string &payload, int qos)
{
    bool now = false;
    {
        // The decision under the lock, so that a reconnect's republication,
        // the queue and a newer value reach the broker in the order they were
        // made. The publication itself outside it: each topic is one
        // controller's, retained from its thread only, and a message counted
        // here holds a reconnect's flush back until it is acknowledged.
        std::lock_guard<std::mutex> lock(mutex_);
        retained_[topic] = {payload, qos};
        // While a flush is pending, a new value joins the queue even though the broker is
        // connected; sent directly, it would overtake older queued values of its topic.
        now = connected_ && !flushing_;
        if (now)
            ++unacknowledged_;
        else
            outbox_.Push({topic, payload, qos, true});
    }
    if (now)
        Publish(topic, payload, qos, true, nullptr, true);
}

void BrokerLink::Answer(const ReplyTo &to, const std::string &payload)
{
    // Both copies go out under the lock, one to the fixed result topic and one to the requester's
    // response topic if it gave one. Neither is retained.
    std::lock_guard<std::mutex> lock(mutex_);
    Publish(to.result_topic, payload, 1, false);
    if (to.response_topic.empty())
        return;
    mosquitto_property *properties = nullptr;
    if (!to.correlation.empty())
        mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA,
                                      to.correlation.data(),
                                      static_cast<uint16_t>(to.correlation.size()));
    Publish(to.response_topic, payload, 1, false, properties);
    // The library does not take over the property list passed to a publish, so it is freed here.
    mosquitto_property_free_all(&properties);
}

void BrokerLink::Finish(const std::vector<std::pair<std::string, std::string>> &statuses)
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // What waits for acknowledgements goes out first, in its order.
        acknowledged_.wait_for(lock, std::chrono::milliseconds(kFinishWaitMs),
                               [&] { return !flushing_ || !connected_; });
        for (const auto &[topic, payload] : statuses) {
            retained_[topic] = {payload, 1};
            if (connected_)
                Publish(topic, payload, 1, true);
        }
        // Said explicitly because a proper disconnect makes the broker discard the will.
        if (connected_)
            Publish(status_topic_, "offline", 1, true);
        // OnPublish wakes this when the count reaches 0, and OnDisconnect when no acknowledgement
        // can come any more.
        acknowledged_.wait_for(lock, std::chrono::milliseconds(kFinishWaitMs),
                               [&] { return unacknowledged_ == 0 || !connected_; });
        connected_ = false; // nothing is published again
        flushing_ = true;   // nor queued for a connection
    }
    EndLoop();
}

// Called with mutex_ held, from OnConnect and from OnPublish. It does its work once per connect,
// since it clears flushing_ at the end.
void BrokerLink::FlushWhenAcknowledged()
{
    if (!connected_ || !flushing_ || unacknowledged_ != 0)
        return;
    // A topic with queued messages is left to the queue, which keeps its order: with 1 and 2
    // queued and 2 retained, the broker gets 1, 2 and not 2, 1, 2.
    for (const auto &[topic, message] : retained_)
        if (!outbox_.Holds(topic))
            Publish(topic, message.first, message.second, true);
    const uint64_t dropped = outbox_.dropped();
    const std::deque<OutMessage> queued = outbox_.TakeAll();
    for (const OutMessage &m : queued)
        Publish(m.topic, m.payload, m.qos, m.retain);
    if (!queued.empty() || dropped > 0)
        std::cerr << "tq_gateway: published " << queued.size()
                  << " message(s) made while the broker was away"
                  << (dropped > 0 ? " (" + std::to_string(dropped) +
                                        " older one(s) dropped by the queue's bound)"
                                  : std::string())
                  << std::endl;
    flushing_ = false;
    acknowledged_.notify_all();
}

void BrokerLink::OnConnect(mosquitto *client, void *self, int rc, int, const mosquitto_property *)
{
    auto *link = static_cast<BrokerLink *>(self);
    if (rc != 0) {
        std::cerr << "tq_gateway: broker " << link->config_.host << ":" << link->config_.port
                  << " refused the connection: " << mosquitto_reason_string(rc) << std::endl;
        return;
    }
    std::cerr << "tq_gateway: connected to the broker " << link->config_.host << ":"
              << link->config_.port << std::endl;
    std::lock_guard<std::mutex> lock(link->mutex_);
    if (!link->claims_decided_) {
        // The retained statuses arrive after these subscriptions, and before
        // the marker published after them.
        for (const std::string &name : link->controllers_)
            mosquitto_subscribe(client, nullptr, (link->prefix_ + "/" + name + "/status").c_str(), 1);
        mosquitto_subscribe(client, nullptr, (link->prefix_ + "/_gateways/+/status").c_str(), 1);
        mosquitto_subscribe(client, nullptr, link->marker_topic_.c_str(), 1);
        // Comes back to this client through its own subscription and so marks the end of the
        // retained statuses.
        link->Publish(link->marker_topic_, "ready", 1, false);
    }
    for (const std::string &topic : link->topics_)
        mosquitto_subscribe(client, nullptr, topic.c_str(), 1);
    link->connected_ = true;
    link->flushing_ = true;
    // Replaces the retained "offline" and also raises the count, so the flush normally waits for
    // its acknowledgement: with 2 messages left from the last connection the count is 3, and the
    // third acknowledgement starts the flush.
    link->Publish(link->status_topic_, "online", 1, true);
    link->FlushWhenAcknowledged();
}

void BrokerLink::OnDisconnect(mosquitto *, void *self, int rc, const mosquitto_property *)
{
    auto *link = static_cast<BrokerLink *>(self);
    {
        // The unacknowledged messages stay with the client, which sends them
        // again after the next connect; the queue waits for them.
        std::lock_guard<std::mutex> lock(link->mutex_);
        link->connected_ = false;
    }
    // Finish also waits for the connection to be gone, and would otherwise sit out its time limit.
    link->acknowledged_.notify_all();
    if (rc != 0)
        std::cerr << "tq_gateway: lost the broker " << link->config_.host << ":"
                  << link->config_.port << " (" << mosquitto_strerror(rc)
                  << "); connecting again" << std::endl;
}

void BrokerLink::OnPublish(mosquitto *, void *self, int, int, const mosquitto_property *)
{
    auto *link = static_cast<BrokerLink *>(self);
    // Only the acknowledgement that brings the count to 0 takes the lock. FlushWhenAcknowledged
    // looks at the count again under it, as another thread may have published meanwhile.
    if (--link->unacknowledged_ != 0)
        return;
    std::lock_guard<std::mutex> lock(link->mutex_);
    link->FlushWhenAcknowledged();
    link->acknowledged_.notify_all();
}

// True means the message belonged to the claims round and goes no further; false passes it on to
// on_message_.
bool BrokerLink::TakeClaim(const std::string &topic, const std::string &payload)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (claims_decided_)
        return false;
    if (topic == marker_topic_) {
        // The round is over, so its subscriptions are dropped before ServedElsewhere is woken.
        for (const std::string &name : controllers_)
            mosquitto_unsubscribe(client_, nullptr, (prefix_ + "/" + name + "/status").c_str());
        mosquitto_unsubscribe(client_, nullptr, (prefix_ + "/_gateways/+/status").c_str());
        mosquitto_unsubscribe(client_, nullptr, marker_topic_.c_str());
        claims_decided_ = true;
        claims_.notify_all();
        return true;
    }
    const std::string gateways = prefix_ + "/_gateways/";
    if (topic.compare(0, gateways.size(), gateways) == 0) {
        // For "plant/_gateways/gw2/status" the rest is "gw2/status", and the part before the
        // slash, "gw2", is the key.
        const std::string rest = topic.substr(gateways.size());
        const size_t slash = rest.find('/');
        if (slash != std::string::npos && rest.substr(slash) == "/status")
            gateway_online_[rest.substr(0, slash)] = payload == "online";
        return true;
    }
    for (const std::string &name : controllers_) {
        if (topic == prefix_ + "/" + name + "/status") {
            // With exceptions off, malformed or empty text gives a discarded value, which
            // is_object() turns away.
            const nlohmann::json status = nlohmann::json::parse(payload, nullptr, false);
            if (status.is_object() && status.value("online", false) &&
                status.contains("gateway") && status["gateway"].is_string())
                status_gateway_[name] = status["gateway"].get<std::string>();
            return true;
        }
    }
    return false;
}

void BrokerLink::OnMessage(mosquitto *, void *self, const mosquitto_message *message,
                           const mosquitto_property *properties)
{
    auto *link = static_cast<BrokerLink *>(self);
    Incoming in;
    in.topic = message->topic;
    in.payload.assign(static_cast<const char *>(message->payload), message->payloadlen);
    if (link->TakeClaim(in.topic, in.payload))
        return;
    in.reply.result_topic = in.topic + "/result";
    // The library allocates what these two reads return, hence the free after each copy.
    char *response_topic = nullptr;
    if (mosquitto_property_read_string(properties, MQTT_PROP_RESPONSE_TOPIC, &response_topic,
                                       false)) {
        in.reply.response_topic = response_topic;
        free(response_topic);
    }
    void *correlation = nullptr;
    uint16_t length = 0;
    if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &correlation,
                                       &length, false)) {
        in.reply.correlation.assign(static_cast<const char *>(correlation), length);
        free(correlation);
    }
    // Runs on the client's thread with mutex_ released, so the handler may call Subscribe, Retain
    // or Answer; while it runs, no further messages or acknowledgements are handled.
    link->on_message_(in);
}

} // namespace gateway
