#include "engine/message_processing.h"

#include <cstdio>
#include <fstream>
#include <new>
#include <sstream>

#include "analysis/header_parser.h"
#include "analysis/mime_walker.h"
#include "compose/compose_forward.h"
#include "store/history_file.h"

namespace quillet {

int SendPieces(Run& run, MailSession& session, int k) {
  MessageRecord& r = run.record;
  EngineCore& core = run.core();
  const Account& a = core.account(k);
  int n = r.pieceCount;
  bool divided = a.mobile_enabled != 0 && a.divide_enabled != 0;
  for (int i = 0; i < n; ++i) {
    int index = divided && a.pieces_reverse_order != 0 ? n - 1 - i : i;
    std::string path = PieceFilePath(core.directories().temporary, index);
    if (FileSize(path) <= 0) continue;  // vanished: skipped, nothing to delete
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      if (session.SmtpTransaction(k, text.str()) < 0) return 0;  // the file stays
    }
    if (divided && a.piece_delay_enabled != 0) {
      for (int s = 1; s <= a.piece_delay_seconds && !run.cancelled(); ++s) {
        run.Status("[" + std::string(GetText(a.account_name)) + "] Pausing... (" +
                       std::to_string(s) + "/" + std::to_string(a.piece_delay_seconds) + "sec) ",
                   kStatusSending);
        run.Sleep(1000);
      }
    }
    std::remove(path.c_str());
  }
  return 1;
}

int MessageProcessing::ProcessMessage(int k) {
  Run& run = run_;
  EngineCore& core = run.core();
  Account& a = core.account(k);
  MessageRecord& r = run.record;
  std::string name(GetText(a.account_name));
  run.Status("[" + name + "] Processing...", kStatusTextOnly);
  ParseMessageHeaders(r);
  AnalysisContext context;
  context.now = core.clock().LocalTime();
  context.seen_before = [&](const MessageRecord& m) { return core.history().SeenBefore(m, a); };
  if (!AnalyseMessage(r, a, context)) {
    if (!run.cancelled()) core.history().RecordMail(r, a, core.mailbox(k).uid_count);
    run.RedrawHistory();
    return 1;
  }
  std::string error;
  int composed = 0;
  try {
    composed = ComposeForward(r, a, core.directories().temporary, error);
  } catch (const std::bad_alloc&) {
    // Nothing was composed: never send the pieces of an earlier message.
    r.pieceCount = 0;
    error = "Error: Not enough memory to compose the forwarded mail.";
  }
  if (composed == 0) {
    run.Status(error, kStatusError);
    run.RecordInfo(error, kKindError, k);
    return 0;
  }
  if (session_.OpenSendSession(k) < 0) {
    run.Status("ERROR: OpenSendSession.", kStatusError);
    run.RecordInfo("Can't connect to the SMTP server", kKindError, k);
    session_.CloseSession(k, false);
    return 0;
  }
  if (session_.SmtpGreeting(k) < 0) {
    run.Status("ERROR: Smtp: HELP/EHLO", kStatusError);
    run.RecordInfo("Can't connect to the SMTP server", kKindError, k);
    session_.CloseSession(k, false);
    return 0;
  }
  if (SendPieces(run, session_, k) == 0) {
    run.Status("ERROR: Smtp: Send DATA", kStatusError);
    session_.CloseSession(k, false);
    return 0;
  }
  session_.CloseSession(k, true);
  if (run.cancelled()) return 0;
  ++core.forwarded_count;
  core.history().RecordMail(r, a, core.mailbox(k).uid_count);
  run.RedrawHistory();
  return 1;
}

}  // namespace quillet
