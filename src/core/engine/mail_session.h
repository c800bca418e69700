#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/protocols.h"
#include "engine/run.h"
#include "model/mailbox_state.h"
#include "transport/pop3_client.h"
#include "transport/smtp_client.h"

namespace quillet {

// Retrieved mail is held in memory up to this much per pass.
inline constexpr size_t kMemoryForMail = 64u << 20;
// Commands sent ahead of their answers to a server that pipelines.
inline constexpr size_t kPipelineWindow = 32;

// Only forwarded mail (results 0, 2 and 7) may be deleted after a pass.
bool IsDeletableResult(uint32_t result);

// The real mail protocols behind the forwarding pass: POP3 and SMTP sessions
// over the run's channel, and what their answers mean for the mailbox state.
class MailSession final : public MailProtocols {
 public:
  explicit MailSession(Run& run);

  int OpenRcvSession(int k) override;
  void CloseSession(int k, bool polite) override;
  int SnapshotUids(int k) override;
  int RetrieveNewMessages(int k) override;
  bool TakeRetrieved(int number, std::string& text) override;
  void DropRetrieved() override { retrieved_.clear(); }
  // The most a pass keeps of retrieved mail in memory; what does not fit
  // waits in temporary files.
  void SetMemoryForMail(size_t bytes) { memory_for_mail_ = bytes; }
  int DeleteForwarded(int k) override;
  int DeleteAll(int k) override;
  int OpenSendSession(int k) override;
  int SmtpGreeting(int k) override;
  int SmtpReset(int k) override;
  void EndSendSession(int k) override;
  // Whether account k's relay connection is open and greeted, ready for the
  // next message.
  bool SendSessionReady(int k) const;
  // One message text over the open SMTP session. When the relay took no more
  // on a connection that has delivered mail (it limits messages per
  // connection), the text goes again over a new one.
  // With `more`, the next transaction is opened ahead (see
  // SmtpClient::Transaction).
  Delivery SmtpTransaction(int k, std::string_view text, bool more = false);
  void ExpectMoreMail(int k, bool more) override {
    (void)k;
    more_mail_ = more;
  }
  bool more_mail() const { return more_mail_; }
  // Lists the IDs by message number (account pass only): 1, 0 when the server
  // refused UIDL, -1 when the session failed.
  int ListUids(int k);

  SocketChannel& channel() { return run_.channel; }
  // What account k's POP3 server is known to say of pipelining, as if it
  // had answered CAPA; nothing: it is asked again.
  void KnowPipelining(int k, std::optional<bool> pipelining) {
    if (pipelining)
      pipelining_[Pop3Server(k)] = *pipelining;
    else
      pipelining_.erase(Pop3Server(k));
  }

 private:
  // Points the run and its channel at account k for a new session.
  void Begin(int k);
  // The clients for account k's sessions over the run's channel.
  Pop3Client Pop3(int k);
  SmtpClient Smtp(int k);
  // Where account k's sessions get their access tokens.
  AccountTokens& BearerFor(int k);
  std::string Name(int k) const;
  std::string Pop3Server(int k) const;
  void UidlRefused(int k);
  // Says why account k's relay session could not begin.
  void ExplainSmtp(int k);
  // Opens account k's mailbox for deleting, or records why it cannot.
  bool OpenToDelete(int k);
  // Whether account k's server takes pipelined commands: 1, 0, or -1 when the
  // session failed. Asked (CAPA) once per server, and only when more than one
  // command waits.
  int Pipelining(int k, Pop3Client& pop3, size_t commands);

  Run& run_;
  EngineCore& core_;
  // The relay connection of the pass and the account it serves.
  std::optional<SmtpClient> smtp_;
  std::array<std::unique_ptr<AccountTokens>, kAccountCount> tokens_;
  // What each POP3 server said of pipelining, by "host:port".
  std::unordered_map<std::string, bool> pipelining_;
  int smtp_account_ = -1;
  bool smtp_greeted_ = false;
  bool more_mail_ = false;
  // The IDs of the listing, by message number - 1.
  std::vector<std::string> current_uids_;
  // Retrieved messages kept in memory, by message number.
  std::unordered_map<int, std::string> retrieved_;
  size_t memory_for_mail_ = kMemoryForMail;
};

}  // namespace quillet
