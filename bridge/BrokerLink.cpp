#include "BrokerLink.h"

#include "ClientSetup.h"
#include "Log.h"
#include "Topics.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace bridge {

namespace {

using Clock = std::chrono::steady_clock;

// How long a clean end waits for its last words to go out.
constexpr std::chrono::seconds kClosing{2};

struct LibraryInit {
    LibraryInit() { mosquitto_lib_init(); }
    ~LibraryInit() { mosquitto_lib_cleanup(); }
};

std::string ConnackText(int code)
{
    switch (code) {
    case 1:
        return "protocol version not accepted";
    case 2:
        return "client id rejected";
    case 3:
        return "broker unavailable";
    case 4:
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
        return "bad user name or password";
    case 5:
    case MQTT_RC_NOT_AUTHORIZED:
        return "not authorised";
    default:
        return mosquitto_reason_string(code);
    }
}

bool IsCredentials(int code)
{
    return code == 4 || code == 5 || code == MQTT_RC_BAD_USERNAME_OR_PASSWORD ||
           code == MQTT_RC_NOT_AUTHORIZED;
}

// The first line OpenSSL gives ("error:0A000086:SSL routines::certificate
// verify failed"), from its last colon on.
std::string OpenSslWords(const std::string& line)
{
    std::size_t colon = line.rfind(':');
    return colon == std::string::npos ? line : line.substr(colon + 1);
}

} // namespace

BrokerLink::BrokerLink(const Options& options, std::string password, Handlers handlers)
    : options_(options), password_(std::move(password)), handlers_(std::move(handlers)),
      status_(Topics(options.prefix, options.node).Status())
{
    // When this run started, then its process: on one machine, later runs
    // compare greater, whatever the broker kept from earlier ones.
    const auto started = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    char instance[48];
    std::snprintf(instance, sizeof instance, "%020lld-%010ld", static_cast<long long>(started.count()),
                  static_cast<long>(getpid()));
    instance_ = instance;
    static LibraryInit init;
    // A clean session: commands sent while we were away are not carried out
    // later, when nobody expects them any more. The machine in the id: a
    // bridge restarted here takes its own old session over at once, one on
    // another machine never does.
    clientId_ = "korvel-mqtt-" + options_.node + "-" + options_.machineId;
    mosq_ = mosquitto_new(clientId_.c_str(), true, this);
}

BrokerLink::~BrokerLink()
{
    if (mosq_ == nullptr) {
        return;
    }
    if (network_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finishing_ = true;
        }
        finished_.notify_all();
        mosquitto_disconnect(mosq_);
        network_.join();
    }
    mosquitto_destroy(mosq_);
}

bool BrokerLink::Finishing()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return finishing_;
}

mosquitto_property* BrokerLink::OwnerProperties() const
{
    mosquitto_property* props = nullptr;
    mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, "machine",
                                       options_.machineId.c_str());
    mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, "host", options_.hostName.c_str());
    mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, "instance", instance_.c_str());
    return props;
}

bool BrokerLink::Start(std::string* error)
{
    if (mosq_ == nullptr) {
        *error = "cannot create an MQTT client";
        return false;
    }
    mosquitto_threaded_set(mosq_, true);
    mosquitto_connect_v5_callback_set(mosq_, OnConnect);
    mosquitto_disconnect_v5_callback_set(mosq_, OnDisconnect);
    mosquitto_message_v5_callback_set(mosq_, OnMessage);
    mosquitto_publish_v5_callback_set(mosq_, OnPublish);
    mosquitto_subscribe_v5_callback_set(mosq_, OnSubscribe);
    mosquitto_unsubscribe_v5_callback_set(mosq_, OnUnsubscribe);
    mosquitto_log_callback_set(mosq_, OnLog);
    if (!SetUpClient(mosq_, options_, password_, error)) {
        return false;
    }
    mosquitto_property* props = OwnerProperties();
    int rc = mosquitto_will_set_v5(mosq_, status_.c_str(), 7, "offline", 1, true, props);
    if (rc != MOSQ_ERR_SUCCESS) {
        mosquitto_property_free_all(&props);
        *error = std::string("last will not accepted: ") + mosquitto_strerror(rc);
        return false;
    }

    Log("connecting to " + options_.host + ":" + std::to_string(options_.BrokerPort()) + " as node " +
        options_.node);
    network_ = std::thread([this] { NetworkLoop(); });
    return true;
}

void BrokerLink::NetworkLoop()
{
    int delay = 1;
    while (StillOurs() && RunConnection()) {
        if (accepted_) {
            delay = 1;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (finished_.wait_for(lock, std::chrono::seconds(delay), [this] { return finishing_; })) {
            return;
        }
        delay = std::min(delay * 2, kMaxReconnectSeconds);
    }
}

bool BrokerLink::RunConnection()
{
    accepted_ = false;
    refusedCode_ = 0;
    disconnectReason_ = 0;
    claim_ = Claim::None;
    probeMid_ = 0;
    verify_ = X509_V_OK;
    tlsError_.clear();
    TryFacts facts;
    facts.host = options_.host;
    facts.port = options_.BrokerPort();
    facts.cafile = options_.cafile;
    facts.clientCert = !options_.cert.empty();
    const std::chrono::seconds keepalive(options_.keepaliveSeconds);

    int rc = mosquitto_connect_async(mosq_, options_.host.c_str(), options_.BrokerPort(),
                                     options_.keepaliveSeconds);
    int error = errno;
    const Clock::time_point begun = Clock::now();
    std::optional<Clock::time_point> closeBy; // ending: the last packets go out, then we stop
    bool dead = false;
    while (rc == MOSQ_ERR_SUCCESS) {
        rc = mosquitto_loop(mosq_, 100, 1);
        error = errno;
        if (rc != MOSQ_ERR_SUCCESS) {
            break;
        }
        const Clock::time_point now = Clock::now();
        if (!closeBy && (Finishing() || claim_ == Claim::Given)) {
            if (claim_ != Claim::Owned && claim_ != Claim::Given) {
                break; // nothing of ours to say goodbye to
            }
            closeBy = now + kClosing;
        }
        if (closeBy) {
            if (now > *closeBy) {
                break;
            }
            continue;
        }
        if (!accepted_ && refusedCode_ != 0) {
            break;
        }
        if (claim_ != Claim::Owned && now - begun > keepalive) {
            facts.timedOut = true;
            break;
        }
        if (claim_ == Claim::Owned && !KeepAlive()) {
            dead = true;
            break;
        }
    }
    bool had;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        had = connected_;
        connected_ = false;
        if (finishing_ || given_) {
            return false;
        }
    }
    std::string why = dead ? "no answer for " + std::to_string(options_.keepaliveSeconds) + " s"
                      : disconnectReason_ == MQTT_RC_SESSION_TAKEN_OVER
                          ? "taken over by another connection as this machine"
                      : disconnectReason_ != 0 ? mosquitto_reason_string(disconnectReason_)
                      : rc == MOSQ_ERR_ERRNO   ? std::strerror(error)
                                               : mosquitto_strerror(rc);
    if (had) {
        Log("connection to the broker lost (" + why + "), stopping the turrets and reconnecting");
        lastSaid_.clear();
        handlers_.lost();
    } else if (accepted_ && refusedCode_ == 0) {
        ReportLine("connection to the broker lost before the node was ours (" + why + "); trying again");
    } else if (refusedCode_ == 0) {
        facts.rc = rc;
        facts.error = error;
        facts.verify = verify_;
        facts.tls = tlsError_;
        ReportFailure(facts);
    }
    return true;
}

bool BrokerLink::StillOurs()
{
    // A connection of ours that ended may have ended because a newer run of
    // this machine took over (the broker closes it, usually without a
    // word). Reconnecting under our client id would knock that one off:
    // look first, under another id.
    if (!ownedOnce_ || Finishing()) {
        return !Finishing();
    }
    std::optional<NodeOwner> seen = PeekOwner(options_, password_, clientId_ + "-peek", status_);
    std::optional<GiveUp> verdict = seen ? Verdict(*seen, options_, instance_) : std::nullopt;
    if (verdict) {
        EndFor(verdict->status, verdict->why);
        return false;
    }
    return true;
}

bool BrokerLink::KeepAlive()
{
    // libmosquitto pings only after a whole keep-alive of silence and gives
    // up after another: twice too slow for a turret that keeps turning. An
    // unsubscribe from a filter we never had is the cheapest question the
    // broker must answer.
    const Clock::time_point now = Clock::now();
    const std::chrono::milliseconds keepalive(options_.keepaliveSeconds * 1000L);
    if (probeMid_ != 0) {
        return now - probeSent_ < keepalive;
    }
    if (now - heard_ >= keepalive / 2) {
        const std::string probe = status_ + "/alive";
        if (mosquitto_unsubscribe_v5(mosq_, &probeMid_, probe.c_str(), nullptr) == MOSQ_ERR_SUCCESS) {
            probeSent_ = now;
        }
    }
    return true;
}

void BrokerLink::Heard()
{
    heard_ = Clock::now();
    probeMid_ = 0;
}

void BrokerLink::ReportFailure(const TryFacts& facts)
{
    ReportLine("broker not reached: " + DescribeFailedTry(facts) + "; trying again");
}

void BrokerLink::ReportLine(const std::string& line)
{
    // Said again at most once a minute: a bridge left waiting for its broker
    // must not fill the journal.
    const Clock::time_point now = Clock::now();
    if (line == lastSaid_ && now - lastSaidAt_ < std::chrono::minutes(1)) {
        return;
    }
    Log(line);
    lastSaid_ = line;
    lastSaidAt_ = now;
}

void BrokerLink::EndFor(int status, const std::string& why)
{
    claim_ = Claim::Given;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        given_ = true;
        connected_ = false;
    }
    Log(why);
    // A clean disconnect: the broker drops our will, the node's status stays its owner's.
    mosquitto_disconnect(mosq_);
    handlers_.mustEnd(status, why);
}

void BrokerLink::Publish(const std::string& topic, const std::string& payload, bool retained)
{
    mosquitto_property* props = topic == status_ ? OwnerProperties() : nullptr;
    mosquitto_publish_v5(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                         retained, props);
    mosquitto_property_free_all(&props);
}

void BrokerLink::Subscribe(const std::string& filter)
{
    mosquitto_subscribe_v5(mosq_, nullptr, filter.c_str(), 1,
                           MQTT_SUB_OPT_RETAIN_AS_PUBLISHED | MQTT_SUB_OPT_NO_LOCAL, nullptr);
}

void BrokerLink::Finish(const std::string& topic, const std::string& payload)
{
    int mid = 0;
    bool connected;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connected = connected_ && !given_;
    }
    mosquitto_property* props = topic == status_ ? OwnerProperties() : nullptr;
    if (connected && mosquitto_publish_v5(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                          payload.data(), 1, true, props) == MOSQ_ERR_SUCCESS) {
        std::unique_lock<std::mutex> lock(mutex_);
        published_.wait_for(lock, std::chrono::seconds(2), [&] {
            return std::find(acknowledged_.begin(), acknowledged_.end(), mid) != acknowledged_.end();
        });
    }
    mosquitto_property_free_all(&props);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finishing_ = true;
    }
    finished_.notify_all();
    mosquitto_disconnect(mosq_);
    if (network_.joinable()) {
        network_.join();
    }
}

void BrokerLink::OnConnect(mosquitto* mosq, void* self, int code, int, const mosquitto_property*)
{
    auto* link = static_cast<BrokerLink*>(self);
    link->Heard();
    if (code != 0) {
        link->refusedCode_ = code;
        link->ReportLine("broker refused the connection: " + ConnackText(code) +
                         (IsCredentials(code) ? " (check --username and --password-file)" : "") +
                         "; trying again");
        return;
    }
    link->accepted_ = true;
    // Whose the node is, from its retained status, before we say a word on
    // it: the unsubscribe's answer comes after any retained status.
    link->claim_ = Claim::Checking;
    link->owner_ = {};
    mosquitto_subscribe_v5(mosq, nullptr, link->status_.c_str(), 0, 0, nullptr);
    mosquitto_unsubscribe_v5(mosq, &link->claimMid_, link->status_.c_str(), nullptr);
}

void BrokerLink::OnUnsubscribe(mosquitto*, void* self, int mid, const mosquitto_property*)
{
    auto* link = static_cast<BrokerLink*>(self);
    link->Heard();
    if (link->claim_ != Claim::Checking || mid != link->claimMid_) {
        return;
    }
    if (std::optional<GiveUp> verdict = Verdict(link->owner_, link->options_, link->instance_)) {
        link->EndFor(verdict->status, verdict->why);
        return;
    }
    link->claim_ = Claim::Owned;
    link->ownedOnce_ = true;
    {
        std::lock_guard<std::mutex> lock(link->mutex_);
        link->connected_ = true;
    }
    link->lastSaid_.clear();
    Log("connected to " + link->options_.host + ":" + std::to_string(link->options_.BrokerPort()));
    link->handlers_.connected();
}

void BrokerLink::OnDisconnect(mosquitto*, void* self, int code, const mosquitto_property*)
{
    // Its reason, for the log; the network loop reconnects, and the node's
    // status then says whether a newer bridge of this machine took over.
    static_cast<BrokerLink*>(self)->disconnectReason_ = code >= 128 ? code : 0;
}

void BrokerLink::OnMessage(mosquitto*, void* self, const mosquitto_message* message,
                           const mosquitto_property* props)
{
    auto* link = static_cast<BrokerLink*>(self);
    link->Heard();
    std::string payload;
    if (message->payloadlen > 0) {
        payload.assign(static_cast<const char*>(message->payload),
                       static_cast<std::size_t>(message->payloadlen));
    }
    if (link->claim_ == Claim::Checking && message->topic == link->status_) {
        link->owner_ = OwnerFrom(payload, props);
        return;
    }
    if (link->claim_ == Claim::Owned) {
        link->handlers_.message(message->topic, payload, message->retain);
    }
}

void BrokerLink::OnPublish(mosquitto*, void* self, int mid, int, const mosquitto_property*)
{
    auto* link = static_cast<BrokerLink*>(self);
    link->Heard();
    std::lock_guard<std::mutex> lock(link->mutex_);
    // The oldest go, not the smallest: message ids wrap at 65535.
    link->acknowledged_.push_back(mid);
    if (link->acknowledged_.size() > 64) {
        link->acknowledged_.pop_front();
    }
    link->published_.notify_all();
}

void BrokerLink::OnSubscribe(mosquitto*, void* self, int, int, const int*, const mosquitto_property*)
{
    static_cast<BrokerLink*>(self)->Heard();
}

void BrokerLink::OnLog(mosquitto* mosq, void* self, int level, const char* text)
{
    auto* link = static_cast<BrokerLink*>(self);
    if (level != MOSQ_LOG_ERR || std::strncmp(text, "OpenSSL Error", 13) != 0) {
        return;
    }
    if (link->tlsError_.empty()) {
        link->tlsError_ = OpenSslWords(text);
    }
    // Said while the TLS session still exists: the certificate check's own reason.
    auto* ssl = static_cast<SSL*>(mosquitto_ssl_get(mosq));
    if (ssl != nullptr && SSL_get_verify_result(ssl) != X509_V_OK) {
        link->verify_ = SSL_get_verify_result(ssl);
    }
}

} // namespace bridge
