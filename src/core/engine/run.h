#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_core.h"
#include "model/codes.h"
#include "model/message_record.h"
#include "platform/cancellation.h"
#include "transport/session_sink.h"
#include "transport/socket_channel.h"

namespace quillet {

// What one run of commands has of its own: its cancellation token, its
// connection and last reply, the record of the message it processes and the
// results of its pass. The worker thread has one; the front end's thread has
// another for the quit sequence. Once the token is cancelled the run shows,
// records and stores nothing more.
class Run final : public SessionSink {
 public:
  Run(EngineCore& core, CancelToken& token);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  EngineCore& core() { return core_; }
  CancelToken& token() { return token_; }
  bool cancelled() const { return token_.cancelled(); }

  // The account the sessions serve from now on (error entries name it).
  void SetAccount(int k) { account_ = k; }
  int account() const { return account_; }

  // The engine's helpers, muted once the run is cancelled.
  void Status(const std::string& text, int kind) override;
  void RecordInfo(std::string_view text, int kind, int account);
  void Touch() override;
  // Sleeps on the engine's clock, cut short when the run is cancelled.
  void Sleep(uint32_t milliseconds);
  void Invalidate();
  void RedrawHistory();
  void Beep(BeepKind kind);
  // Says for a person why a server could not be used (the history keeps the
  // recorded entries).
  void Explain(const std::string& text);
  MessageAnswer Ask(const std::string& text, const std::string& caption, MessageIcon icon,
                    MessageButtons buttons);

  // SessionSink: what the protocol sessions report.
  void Trace(std::string_view text) override;
  bool tracing() const override { return core_.settings.global.debug_logging != 0; }
  void Error(std::string_view text, bool for_account) override;

  MessageRecord record;
  // The error entries of the session in progress, to explain how it ended.
  std::vector<std::string> session_errors;
  // The result of each mailbox position of the last account pass.
  std::vector<uint16_t> pass_results;
  SocketChannel channel;

 private:
  EngineCore& core_;
  CancelToken& token_;
  int account_ = -1;
};

}  // namespace quillet
