// GnuTLS client sessions: system trust plus an optional CA file, the server name sent, and the
// certificate verified during the handshake so that a refused one ends it.
#include "output/tls_client.h"

#include <arpa/inet.h>

#include <cstdlib>

namespace {

// A literal address is no server name: it is checked against the certificate, never sent.
bool IsAddressLiteral(const std::string& host) {
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), address) == 1;
}

std::string VerificationText(gnutls_session_t session) {
    const unsigned status = gnutls_session_get_verify_cert_status(session);
    gnutls_datum_t text{};
    if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) != 0) {
        return "certificate verification failed";
    }
    std::string printed(reinterpret_cast<const char*>(text.data), text.size);
    gnutls_free(text.data);
    return printed;
}

}  // namespace

CTlsTrust::CTlsTrust() {
    if (gnutls_certificate_allocate_credentials(&credentials_) != GNUTLS_E_SUCCESS) {
        credentials_ = nullptr;
        problem_ = "cannot allocate TLS credentials";
        return;
    }
    // A store with no certificate in it fails every verification, which is what it should do.
    gnutls_certificate_set_x509_system_trust(credentials_);
    const char* extra = std::getenv(kExtraCaFileVariable);
    if (extra != nullptr && *extra != '\0' &&
        gnutls_certificate_set_x509_trust_file(credentials_, extra, GNUTLS_X509_FMT_PEM) <= 0) {
        problem_ =
            std::string("no certificate authority read from ") + kExtraCaFileVariable + "=" + extra;
    }
}

CTlsTrust::~CTlsTrust() {
    if (credentials_) {
        gnutls_certificate_free_credentials(credentials_);
    }
}

TlsHandshake HandshakeTls(int fd, const std::string& host, const CTlsTrust& trust,
                          unsigned timeoutMs) {
    TlsHandshake result;
    // Without the trust asked for no certificate can pass the check.
    if (!trust.Problem().empty()) {
        result.certificateRefused = true;
        result.problem = trust.Problem();
        return result;
    }
    gnutls_session_t session = nullptr;
    // No SIGPIPE from a write to a closed connection: the write fails like any other. No
    // resumption either: a link connects once.
    if (gnutls_init(&session, GNUTLS_CLIENT | GNUTLS_NO_SIGNAL | GNUTLS_NO_TICKETS) !=
        GNUTLS_E_SUCCESS) {
        result.problem = "cannot start a TLS session";
        return result;
    }
    // librtmp counts every negative result of a read as bytes. TLS 1.3 servers send messages of
    // their own after the handshake (session tickets, key updates), and a read that meets one
    // answers "try again": TLS 1.2 has none.
    if (gnutls_set_default_priority_append(session, "-VERS-TLS1.3", nullptr, 0) !=
        GNUTLS_E_SUCCESS) {
        gnutls_deinit(session);
        result.problem = "cannot limit the TLS versions";
        return result;
    }
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, trust.Credentials());
    if (!IsAddressLiteral(host)) {
        gnutls_server_name_set(session, GNUTLS_NAME_DNS, host.data(), host.size());
    }
    // The handshake fails when the chain is not trusted or the certificate is not for `host`.
    gnutls_session_set_verify_cert(session, host.c_str(), 0);
    gnutls_transport_set_int(session, fd);
    gnutls_handshake_set_timeout(session, timeoutMs);
    int handshake = 0;
    do {
        handshake = gnutls_handshake(session);
    } while (handshake == GNUTLS_E_INTERRUPTED);
    if (handshake == GNUTLS_E_SUCCESS) {
        result.session = session;
        return result;
    }
    result.certificateRefused = handshake == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR;
    result.problem = result.certificateRefused ? VerificationText(session)
                                               : std::string(gnutls_strerror(handshake));
    gnutls_deinit(session);
    return result;
}
