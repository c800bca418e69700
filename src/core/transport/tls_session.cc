/*
 * Wraps an OpenSSL client connection around a socket that is already connected. Create sets up a
 * context and connection with TLS 1.2 as the lowest version, the trust source, host checks and an
 * optional resumption ticket, then leaves it in connect state without doing any I/O. The caller
 * calls Handshake again each time it returns kWantRead or kWantWrite, waiting on the socket in
 * between. During the handshake OpenSSL calls VerifyCallback, which finds this session through an
 * ex_data slot so that Verify can record the leaf's fingerprint, subject and first error. After
 * kDone, Read and Write behave like recv and send, and Ticket gives a session that a later
 * connection can resume.
 */
#include "transport/tls_session.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace quillet {

// Owns one reference to an SSL_SESSION and releases it in the destructor; copying is disabled so
// each reference taken (Ticket takes one with SSL_get1_session) is released exactly once.
struct TlsTicket {
  explicit TlsTicket(SSL_SESSION* s) : session(s) {}
  ~TlsTicket() { SSL_SESSION_free(session); }
  TlsTicket(const TlsTicket&) = delete;
  TlsTicket& operator=(const TlsTicket&) = delete;
  SSL_SESSION* session;
};

// Frees the connection before the context it was made from; either may still be null when Create
// stops early, which the checks allow.
struct TlsSession::Handles {
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  ~Handles() {
    if (ssl != nullptr) SSL_free(ssl);
    if (context != nullptr) SSL_CTX_free(context);
  }
};

namespace {

// One ex_data index for the whole process, allocated on first use and shared by Create, which
// stores the session pointer, and VerifyCallback, which reads it back.
int SessionIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// OpenSSL's verify callback takes no user argument, so the SSL object is found through the store
// context and the TlsSession through its ex_data slot; with no session attached, OpenSSL's own
// verdict stands.
int VerifyCallback(int preverified, X509_STORE_CTX* store) {
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* session = static_cast<TlsSession*>(SSL_get_ex_data(ssl, SessionIndex()));
  return session != nullptr ? session->Verify(preverified, store) : preverified;
}

// SHA-256 of the certificate as upper-case hex pairs joined by colons: bytes 0xAB 0x01 give
// "AB:01", and a 32-byte digest gives 95 characters. Empty when the digest fails. Four chars of
// hex fit ":XX" and the terminator.
std::string Fingerprint(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return std::string();
  std::string out;
  char hex[4];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : ":%02X", digest[i]);
    out += hex;
  }
  return out;
}

// The data pointer belongs to the memory BIO, so the text is copied into the string before the BIO
// is freed.
std::string Subject(X509* certificate) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return std::string();
  X509_NAME_print_ex(bio, X509_get_subject_name(certificate), 0, XN_FLAG_ONELINE);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(length > 0 ? length : 0));
  BIO_free(bio);
  return out;
}

// The first error of OpenSSL's queue, as text; the queue is emptied.
std::string QueuedError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  // When nothing is queued, the failure is reported as the peer closing during the handshake.
  if (code == 0) return "the connection was closed during the handshake";
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "error " + std::to_string(code);
}

// The 16-byte buffer fits an IPv6 address. A numeric host is checked against the certificate's IP
// entries instead of being sent as SNI.
bool IsAddressLiteral(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

// Each setup failure returns null with `error` set; the partly built session and its handles are
// freed by their unique_ptrs.
std::unique_ptr<TlsSession> TlsSession::Create(int fd, const TlsPolicy& policy, std::string& error,
                                               const TlsTicketPtr& resume) {
  // OpenSSL writes to the socket with write(): a peer that went away must
  // fail the write, not end the program.
  static const bool kIgnoringSigpipe = [] {
    // Only a default SIGPIPE disposition is replaced, so a handler the program set stays in place;
    // the lambda runs once per process.
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
      signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)kIgnoringSigpipe;
  std::unique_ptr<TlsSession> session(new TlsSession());
  session->policy_ = policy;
  session->handles_ = std::make_unique<Handles>();
  Handles& h = *session->handles_;
  // Otherwise errors left from earlier calls on this thread would be read by QueuedError as the
  // cause.
  ERR_clear_error();
  h.context = SSL_CTX_new(TLS_client_method());
  if (h.context == nullptr) {
    error = "no TLS context (" + QueuedError() + ")";
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(h.context, TLS1_2_VERSION);
  // A server that closes without a close_notify has still closed.
  SSL_CTX_set_options(h.context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // A CA file replaces the system store rather than adding to it.
  if (!policy.ca_file.empty()) {
    if (SSL_CTX_load_verify_locations(h.context, policy.ca_file.c_str(), nullptr) != 1) {
      error = "the CA file " + policy.ca_file + " cannot be read (" + QueuedError() + ")";
      return nullptr;
    }
  } else if (SSL_CTX_set_default_verify_paths(h.context) != 1) {
    error = "the system's certificate store cannot be read (" + QueuedError() + ")";
    return nullptr;
  }
  // With SSL_VERIFY_PEER a failed chain aborts the handshake unless the callback returns 1, which
  // Verify does under a pin.
  SSL_CTX_set_verify(h.context, SSL_VERIFY_PEER, VerifyCallback);
  h.ssl = SSL_new(h.context);
  if (h.ssl == nullptr || SSL_set_fd(h.ssl, fd) != 1) {
    error = "no TLS session (" + QueuedError() + ")";
    return nullptr;
  }
  // Set before any handshake step, so VerifyCallback can reach Verify; the pointer stays valid as
  // long as the session owns the handles.
  SSL_set_ex_data(h.ssl, SessionIndex(), session.get());
  // Write may report fewer bytes than asked for, and a write retried after EAGAIN may pass a
  // different buffer address, as callers of send do.
  SSL_set_mode(h.ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  X509_VERIFY_PARAM* param = SSL_get0_param(h.ssl);
  if (IsAddressLiteral(policy.host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, policy.host.c_str());
  } else {
    SSL_set_tlsext_host_name(h.ssl, policy.host.c_str());
    // A wildcard must cover a whole label: *.example.com matches, w*.example.com does not.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, policy.host.c_str(), policy.host.size());
  }
  // The ticket is only offered; whether the server resumed it is known after the handshake,
  // through resumed().
  if (resume != nullptr) SSL_set_session(h.ssl, resume->session);
  SSL_set_connect_state(h.ssl);
  return session;
}

TlsSession::~TlsSession() = default;

// Called once for each chain certificate, so only the first call records the leaf. Under a pin
// every certificate is accepted here and Handshake compares fingerprints instead.
int TlsSession::Verify(int preverified, void* store_context) {
  auto* store = static_cast<X509_STORE_CTX*>(store_context);
  if (fingerprint_.empty()) {
    // The chain is walked from the top; the server's own certificate is the
    // one being verified.
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (leaf != nullptr) {
      fingerprint_ = Fingerprint(leaf);
      subject_ = Subject(leaf);
    }
  }
  // Only the first failure is kept, so the reason reported is the earliest one seen.
  if (!preverified && verify_error_ == 0) verify_error_ = X509_STORE_CTX_get_error(store);
  // A pinned certificate is judged by its fingerprint alone, after the handshake.
  if (!policy_.fingerprint.empty()) return 1;
  return preverified;
}

TlsSession::Step TlsSession::Handshake() {
  ERR_clear_error();
  int r = SSL_connect(handles_->ssl);
  if (r == 1 && fingerprint_.empty() && SSL_session_reused(handles_->ssl) == 1) {
    // A resumed session shows no chain: the certificate is the one verified
    // when the ticket was issued, kept with it.
    if (X509* leaf = SSL_get0_peer_certificate(handles_->ssl)) {
      fingerprint_ = Fingerprint(leaf);
      subject_ = Subject(leaf);
    }
  }
  // SSL_connect succeeding is not enough. With a pin, the fingerprint must equal the policy's
  // string exactly. Without a pin, a certificate must have been seen and the stored verify result
  // must be X509_V_OK.
  if (r == 1) {
    if (!policy_.fingerprint.empty()) {
      if (fingerprint_ != policy_.fingerprint) {
        certificate_refused_ = true;
        failure_ = fingerprint_.empty() ? "the server presented no certificate"
                                        : "the certificate is not the pinned one";
        return Step::kFailed;
      }
      return Step::kDone;
    }
    long result = SSL_get_verify_result(handles_->ssl);
    if (fingerprint_.empty() || result != X509_V_OK) {
      certificate_refused_ = true;
      failure_ = fingerprint_.empty() ? "the server presented no certificate"
                                      : X509_verify_cert_error_string(result);
      return Step::kFailed;
    }
    return Step::kDone;
  }
  // Wanting to read or write is not a failure: the caller waits on the socket and calls again.
  switch (SSL_get_error(handles_->ssl, r)) {
    case SSL_ERROR_WANT_READ:
      return Step::kWantRead;
    case SSL_ERROR_WANT_WRITE:
      return Step::kWantWrite;
    default:
      break;
  }
  // When the verifier aborted the handshake, its certificate reason is reported instead of the
  // generic alert in the queue.
  if (verify_error_ != 0) {
    certificate_refused_ = true;
    failure_ = X509_verify_cert_error_string(verify_error_);
    ERR_clear_error();
  } else {
    failure_ = QueuedError();
  }
  return Step::kFailed;
}

std::string TlsSession::Description() const {
  const SSL* ssl = handles_->ssl;
  return std::string(SSL_get_version(ssl)) + ", cipher " + SSL_get_cipher_name(ssl) + ", subject " +
         subject_;
}

namespace {

// What a failed read or write means to the channel: 0 for a clean close of a
// read, else -1 with errno set as a socket would (EAGAIN to wait; `lost` when
// the peer went away without a word).
long IoFailure(SSL* ssl, int saved, bool reading) {
  switch (SSL_get_error(ssl, 0)) {
    // For a write, a close_notify from the peer falls through to ECONNABORTED.
    case SSL_ERROR_ZERO_RETURN:
      if (reading) return 0;
      break;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      errno = EAGAIN;
      return -1;
    // With no errno left by the socket, a read is reported as a reset and a write as a broken
    // pipe.
    case SSL_ERROR_SYSCALL:
      ERR_clear_error();
      errno = saved != 0 ? saved : (reading ? ECONNRESET : EPIPE);
      return -1;
    default:
      break;
  }
  // Any other error, such as a protocol failure, is reported as the connection aborted.
  ERR_clear_error();
  errno = ECONNABORTED;
  return -1;
}

}  // namespace

// errno is evaluated as the argument before IoFailure runs, so OpenSSL's later calls cannot change
// the errno that gets reported.
long TlsSession::Read(char* buffer, size_t length) {
  ERR_clear_error();
  size_t n = 0;
  if (SSL_read_ex(handles_->ssl, buffer, length, &n) == 1) return static_cast<long>(n);
  return IoFailure(handles_->ssl, errno, true);
}

long TlsSession::Write(const char* data, size_t length) {
  ERR_clear_error();
  size_t n = 0;
  if (SSL_write_ex(handles_->ssl, data, length, &n) == 1) return static_cast<long>(n);
  return IoFailure(handles_->ssl, errno, false);
}

bool TlsSession::resumed() const {
  return SSL_session_reused(handles_->ssl) == 1;
}

// A session the server marked as not resumable gives no ticket and its reference is released;
// otherwise the reference passes to the TlsTicket.
TlsTicketPtr TlsSession::Ticket() const {
  SSL_SESSION* s = SSL_get1_session(handles_->ssl);
  if (s == nullptr) return nullptr;
  if (SSL_SESSION_is_resumable(s) != 1) {
    SSL_SESSION_free(s);
    return nullptr;
  }
  return std::make_shared<TlsTicket>(s);
}

// Bytes OpenSSL has already decrypted are invisible to a poll on the socket, so they must be
// checked first.
bool TlsSession::Pending() const {
  return SSL_pending(handles_->ssl) > 0;
}

// Sends close_notify once without waiting for the reply; errors from a peer that is already gone
// are discarded so a later QueuedError on this thread does not report them.
void TlsSession::Shutdown() {
  ERR_clear_error();
  SSL_shutdown(handles_->ssl);
  ERR_clear_error();
}

}  // namespace quillet
