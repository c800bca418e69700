#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/mail_session.h"
#include "engine/protocols.h"
#include "engine/run.h"

namespace quillet {

// Sends the pieces of the current message over the open SMTP connection, one
// transaction each, with the account's pause between pieces. Stops at the
// first piece the relay does not take.
Delivery SendPieces(Run& run, MailSession& session, int k, const std::vector<std::string>& pieces);

// Per-message processing: analyse, compose, deliver, record.
class MessageProcessing final : public MessageProcessor {
 public:
  MessageProcessing(Run& run, MailSession& session) : run_(run), session_(session) {}
  // 1 when the message is finished with (forwarded, held back, or refused for
  // good by the relay), 0 when delivery failed and it must be tried again.
  int ProcessMessage(int k) override;

 private:
  Run& run_;
  MailSession& session_;
};

// The real protocols of one run: its own connections and processing.
class MailServices final : public RunServices {
 public:
  explicit MailServices(Run& run) : session_(run), processing_(run, session_) {}
  MailProtocols& protocols() override { return session_; }
  MessageProcessor& processor() override { return processing_; }
  MailSession& session() { return session_; }
  static std::unique_ptr<RunServices> Make(Run& run) { return std::make_unique<MailServices>(run); }

 private:
  MailSession session_;
  MessageProcessing processing_;
};

}  // namespace quillet
