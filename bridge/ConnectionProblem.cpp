/*
 * Turns the facts of one failed try into a sentence by testing them in turn; the first match wins,
 * so the order of the tests matters. Lookup, refusal and timeout are settled before TLS comes into
 * it. The rest splits on whether a CA file was given, and what matches nothing falls through to
 * the errno or libmosquitto text.
 */
#include "ConnectionProblem.h"

#include <mosquitto.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstring>

namespace bridge {

namespace {

bool Says(const std::string& text, const char* words)
{
    return text.find(words) != std::string::npos;
}

} // namespace

std::string DescribeFailedTry(const TryFacts& f)
{
    const std::string where = f.host + ":" + std::to_string(f.port);
    if (f.rc == MOSQ_ERR_EAI) {
        return "the broker's name " + f.host + " does not resolve";
    }
    if (f.rc == MOSQ_ERR_ERRNO && f.error == ECONNREFUSED) {
        return "connection refused by " + where + ": no broker listens there";
    }
    if (f.timedOut) {
        return "no answer from " + where + " in time: broker stopped or the network down";
    }
    if (!f.cafile.empty()) {
        // libmosquitto checks the name itself, after OpenSSL found the chain
        // good, and fails it without saying why: "unspecified".
        if (f.verify == X509_V_ERR_HOSTNAME_MISMATCH || f.verify == X509_V_ERR_IP_ADDRESS_MISMATCH ||
            f.verify == X509_V_ERR_UNSPECIFIED) {
            return "the broker's certificate is not for " + f.host +
                   " (host name mismatch): use the name the certificate was made for in --broker";
        }
        // A failed check also leaves an OpenSSL error line, so it is named before that text is
        // searched.
        if (f.verify != X509_V_OK) {
            return std::string("the broker's certificate failed verification against --cafile ") + f.cafile +
                   ": " + X509_verify_cert_error_string(f.verify);
        }
        // TLS 1.3 has an alert of its own for a missing client certificate. Older versions send a
        // general handshake failure, read this way only when we gave none.
        if (Says(f.tls, "certificate required") || (!f.clientCert && Says(f.tls, "handshake failure"))) {
            return "the broker wants a client certificate: give --cert and --key";
        }
        if (Says(f.tls, "bad certificate") || Says(f.tls, "unknown ca") ||
            Says(f.tls, "certificate unknown") || Says(f.tls, "certificate expired") ||
            Says(f.tls, "decrypt error")) {
            return "the broker refused our client certificate (--cert): " + f.tls;
        }
        // A plain MQTT port answers a TLS hello with bytes that are no TLS record, or hangs up, so
        // both count alike.
        if (Says(f.tls, "wrong version number") || Says(f.tls, "unexpected eof") ||
            Says(f.tls, "packet length too long") || Says(f.tls, "record layer failure") ||
            f.rc == MOSQ_ERR_CONN_LOST || f.rc == MOSQ_ERR_PROTOCOL || f.error == ECONNRESET) {
            return "no TLS from " + where + ": is it a plain MQTT port? (without --cafile it speaks plain)";
        }
        if (!f.tls.empty()) {
            return "TLS with " + where + " failed: " + f.tls;
        }
    } else if (f.rc == MOSQ_ERR_CONN_LOST || f.rc == MOSQ_ERR_PROTOCOL || f.error == ECONNRESET ||
               f.error == EPIPE) {
        return where + " closed the connection before answering: does it want TLS? (give --cafile)";
    }
    // The TLS branch gets here too when OpenSSL left no text.
    if (f.rc == MOSQ_ERR_ERRNO) {
        return "cannot reach " + where + ": " + std::strerror(f.error);
    }
    return "cannot reach " + where + ": " + mosquitto_strerror(f.rc);
}

} // namespace bridge
