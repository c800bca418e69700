#pragma once

#include <memory>
#include <string>

namespace quillet {

// What a TLS session must trust: the host name the certificate must name
// (also sent as SNI), the authorities (the system's unless a CA file is
// given), or one pinned certificate.
struct TlsPolicy {
  std::string host;
  std::string ca_file;
  std::string fingerprint;  // normalised SHA-256, or empty
};

// What a later connection to the same server may resume a session with: the
// server's ticket and what was verified of it.
struct TlsTicket;
using TlsTicketPtr = std::shared_ptr<TlsTicket>;

// A TLS 1.2+ client session over a connected socket. The caller drives the
// handshake and waits for the socket between steps, so time-outs and
// cancellation stay the channel's.
class TlsSession {
 public:
  enum class Step { kDone, kWantRead, kWantWrite, kFailed };

  // A session for `fd`; null with `error` when it cannot be set up (a CA file
  // that cannot be read).
  // With a ticket of an earlier session under the same policy, the server
  // may resume it: one round trip less and no certificate to verify again.
  static std::unique_ptr<TlsSession> Create(int fd, const TlsPolicy& policy, std::string& error,
                                            const TlsTicketPtr& resume = nullptr);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // One step of the handshake. kDone means the peer was verified (or matched
  // the pin); kFailed leaves the reason in failure().
  Step Handshake();
  // Why the session was refused: the verifier's reason for a certificate,
  // or the handshake error.
  const std::string& failure() const { return failure_; }
  bool certificate_refused() const { return certificate_refused_; }
  // The SHA-256 fingerprint of the certificate the server presented (empty
  // when it presented none), so that a user can pin it.
  const std::string& fingerprint() const { return fingerprint_; }
  // "TLSv1.3, cipher TLS_AES_256_GCM_SHA384, subject CN = localhost".
  std::string Description() const;

  // As recv and send: a count, 0 when the peer closed, -1 with errno set
  // (EAGAIN when the socket must be waited for first).
  long Read(char* buffer, size_t length);
  long Write(const char* data, size_t length);
  // Decrypted bytes are waiting: the socket need not be polled.
  bool Pending() const;
  // Tells the peer the session ends (does not wait for its answer).
  void Shutdown();
  // Whether the handshake resumed an earlier session.
  bool resumed() const;
  // A ticket to resume this session with, or null when the server gave none.
  TlsTicketPtr Ticket() const;

  // Called by the verifier for each certificate of the chain.
  int Verify(int preverified, void* store_context);

 private:
  TlsSession() = default;
  struct Handles;
  std::unique_ptr<Handles> handles_;
  TlsPolicy policy_;
  std::string failure_;
  std::string fingerprint_;
  std::string subject_;
  int verify_error_ = 0;
  bool certificate_refused_ = false;
};

}  // namespace quillet
