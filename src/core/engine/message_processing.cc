/*
 * Forwards the run's current message. ProcessMessage parses and analyses the record, composes its
 * pieces, makes sure the pass's relay session is open and greeted, sends the pieces through
 * SendPieces, and records the outcome in the history. It returns 1 when the message is settled:
 * not forwarded, refused for good, or accepted. It returns 0 when composing, connecting or sending
 * failed, or when the run was cancelled after sending.
 */
#include "engine/message_processing.h"

#include <new>

#include "analysis/header_parser.h"
#include "analysis/mime_walker.h"
#include "compose/compose_forward.h"

namespace quillet {

Delivery SendPieces(Run& run, MailSession& session, int k, const std::vector<std::string>& pieces) {
  EngineCore& core = run.core();
  const Account& a = core.account(k);
  int n = static_cast<int>(pieces.size());
  // Pieces are reordered and paused only when mobile and divide are both enabled.
  bool divided = a.mobile_enabled != 0 && a.divide_enabled != 0;
  bool pause = divided && a.piece_delay_enabled != 0;
  for (int i = 0; i < n; ++i) {
    int index = divided && a.pieces_reverse_order != 0 ? n - 1 - i : i;
    // Nothing goes ahead of a pause: the relay would wait through it.
    bool more = !pause && (i + 1 < n || session.more_mail());
    Delivery delivery = session.SmtpTransaction(k, pieces[static_cast<size_t>(index)], more);
    // The first piece that is not accepted stops the loop; the remaining pieces are not sent.
    if (delivery != Delivery::kAccepted) return delivery;
    if (pause) {
      // A delay of 3 shows 1/3, 2/3 and 3/3, one second apart; the pause follows the last piece
      // too, and cancelling cuts it short.
      for (int s = 1; s <= a.piece_delay_seconds && !run.cancelled(); ++s) {
        run.Status("[" + std::string(GetText(a.account_name)) + "] Pausing... (" +
                       std::to_string(s) + "/" + std::to_string(a.piece_delay_seconds) + "sec) ",
                   kStatusSending);
        run.Touch();
        run.Sleep(1000);
      }
    }
  }
  return Delivery::kAccepted;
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
  // Duplicates are judged from the history file for this account.
  context.seen_before = [&](const MessageRecord& m) { return core.history().SeenBefore(m, a); };
  if (!AnalyseMessage(r, a, context)) {
    // A cancelled run records nothing; the message still counts as settled.
    if (!run.cancelled()) core.history().RecordMail(r, a, core.mailbox(k).uid_count());
    if (!r.heldCharset.empty())
      run.RecordInfo("The charset \"" + r.heldCharset +
                         "\" of this mail is not known here: the mail was not forwarded.",
                     kKindInformation, k);
    run.RedrawHistory();
    return 1;
  }
  std::vector<std::string> pieces;
  try {
    pieces = ComposeForward(r, a);
  } catch (const std::bad_alloc&) {
    std::string error = "Error: Not enough memory to compose the forwarded mail.";
    run.Status(error, kStatusError);
    run.RecordInfo(error, kKindError, k);
    return 0;
  }
  // One relay connection serves every message of the pass.
  if (!session_.SendSessionReady(k)) {
    if (session_.OpenSendSession(k) < 0) {
      run.Status("ERROR: OpenSendSession.", kStatusError);
      run.RecordInfo("Can't connect to the SMTP server", kKindError, k);
      // The relay client is dropped so the next message opens a new one.
      session_.CloseSession(k, false);
      return 0;
    }
    // A relay that does not take the greeting gets nothing.
    if (session_.SmtpGreeting(k) <= 0) {
      run.Status("ERROR: Smtp: HELP/EHLO", kStatusError);
      run.RecordInfo("Can't connect to the SMTP server", kKindError, k);
      session_.CloseSession(k, false);
      return 0;
    }
  }
  Delivery delivery = SendPieces(run, session_, k, pieces);
  if (delivery == Delivery::kFailed) {
    run.Status("ERROR: Smtp: Send DATA", kStatusError);
    session_.CloseSession(k, false);
    return 0;
  }
  // A cancelled run leaves the delivered mail unrecorded.
  if (run.cancelled()) return 0;
  if (delivery == Delivery::kRefused) {
    // Refused for good: recorded as an error, left on the server, not tried again.
    run.Status("ERROR: Smtp: the relay refused the mail.", kStatusError);
    r.resultCode = kResultError;
    core.history().RecordMail(r, a, core.mailbox(k).uid_count());
    run.RedrawHistory();
    return 1;
  }
  ++core.forwarded_count;
  core.history().RecordMail(r, a, core.mailbox(k).uid_count());
  run.RedrawHistory();
  return 1;
}

}  // namespace quillet
