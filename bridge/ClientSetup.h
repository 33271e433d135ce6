// What every MQTT client of the bridge is set up with: MQTT 5, the user
// name and password, TLS.
#pragma once

#include "Options.h"

#include <string>

struct mosquitto;

namespace bridge {

// False with a reason when libmosquitto refuses a setting (a TLS file, say).
bool SetUpClient(mosquitto* mosq, const Options& options, const std::string& password, std::string* error);

} // namespace bridge
