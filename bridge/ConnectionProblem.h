// Why a try to reach the broker failed, in one line a person can act on.
// libmosquitto only says "TLS error" or "connection lost": the facts
// gathered during the try (the errno, the certificate check, OpenSSL's
// own words) tell the cases apart.
#pragma once

#include <string>

namespace bridge {

struct TryFacts {
    std::string host;
    int port = 0;
    std::string cafile; // empty: plain MQTT
    bool clientCert = false;
    int rc = 0;            // libmosquitto's result that ended the try
    int error = 0;         // errno, for a result of MOSQ_ERR_ERRNO
    long verify = 0;       // the broker certificate's check (X509_V_OK: none failed)
    std::string tls;       // OpenSSL's last error line, when there was one
    bool timedOut = false; // no answer in time
};

std::string DescribeFailedTry(const TryFacts& facts);

} // namespace bridge
