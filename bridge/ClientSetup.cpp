/*
 * Applies the options to a client in order: protocol, user name, then TLS. The first refusal ends
 * it with the reason in *error.
 */
#include "ClientSetup.h"

#include <mosquitto.h>

namespace bridge {

bool SetUpClient(mosquitto* mosq, const Options& options, const std::string& password, std::string* error)
{
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // Small packets, each one a command or its result: send them at once.
    mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
    int rc = MOSQ_ERR_SUCCESS;
    if (!options.username.empty()) {
        // A null password sends the user name alone. That differs from a password file with
        // nothing in it, which gives an empty password.
        rc = mosquitto_username_pw_set(mosq, options.username.c_str(),
                                       options.passwordFile.empty() ? nullptr : password.c_str());
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = std::string("user name not accepted: ") + mosquitto_strerror(rc);
            return false;
        }
    }
    if (!options.cafile.empty()) {
        // Without a certificate and key only the broker is verified. libmosquitto takes both or
        // neither: one alone fails here.
        rc = mosquitto_tls_set(mosq, options.cafile.c_str(), nullptr,
                               options.cert.empty() ? nullptr : options.cert.c_str(),
                               options.key.empty() ? nullptr : options.key.c_str(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = std::string("TLS set-up failed: ") + mosquitto_strerror(rc);
            return false;
        }
    }
    return true;
}

} // namespace bridge
