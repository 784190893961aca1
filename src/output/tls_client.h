// The client side of TLS for rtmps: the server's certificate checked against the trust store and
// the host name before anything of the publish session is sent.
#pragma once

#include <gnutls/gnutls.h>

#include <string>

// Names a PEM file of certificate authorities trusted besides the system's trust store, e.g. a
// private server's own CA.
inline constexpr const char* kExtraCaFileVariable = "ZARNITH_TLS_CA_FILE";

// The trust one connection verifies against: the system store, and the file kExtraCaFileVariable
// names. Outlives every session made with it.
class CTlsTrust {
  public:
    CTlsTrust();
    ~CTlsTrust();
    CTlsTrust(const CTlsTrust&) = delete;
    CTlsTrust& operator=(const CTlsTrust&) = delete;

    // Why the trust could not be loaded; empty when it was.
    const std::string& Problem() const { return problem_; }
    gnutls_certificate_credentials_t Credentials() const { return credentials_; }

  private:
    gnutls_certificate_credentials_t credentials_ = nullptr;
    std::string problem_;
};

// The outcome of a client handshake.
struct TlsHandshake {
    // The session, owned by the caller (gnutls_bye, gnutls_deinit); null on failure.
    gnutls_session_t session = nullptr;
    // On failure: true when the server's certificate was refused (untrusted, expired, another
    // host's, or the trust asked for could not be loaded), false for any other failure.
    bool certificateRefused = false;
    // On failure: what went wrong, in the library's words.
    std::string problem;
};

// A TLS handshake on the connected socket `fd` with `host` (sent as the server name, and which
// the certificate must name), bounded by `timeoutMs`.
TlsHandshake HandshakeTls(int fd, const std::string& host, const CTlsTrust& trust,
                          unsigned timeoutMs);
