#pragma once

#include <string>

#include "engine/protocols.h"
#include "engine/run.h"

namespace quillet {

// Pass commands.
inline constexpr int kCommandTick = 1;
inline constexpr int kCommandStartupTimer = 2;
inline constexpr int kCommandStartForwarding = 40053;

// The commands a run carries out: the start-up run of every account, the
// account passes of a timer tick, and the deletion of all mail at quit.
class ForwardingPass {
 public:
  ForwardingPass(Run& run, MailProtocols& protocols, MessageProcessor* processor)
      : run_(run), core_(run.core()), protocols_(protocols), processor_(processor) {}

  // Every step between taking the command and going idle again (flags, the
  // command, the UIDL store).
  void ExecuteCommand(int command);
  // The command itself.
  void RunCommand(int command);

  bool IsAccountDue(const Account& account);
  void StartupAllAccounts();
  void RunAccountStartup(int k);
  // `open`: the message count of the POP3 session the start-up check left
  // open for the pass, or -1. Such a pass checks the relay once the mailbox
  // is read, with the connection it then forwards over.
  void RunAccountPass(int k, int open = -1);
  // Runs on the front end's thread during the quit sequence.
  void DeleteAllOnQuit();
  // Reads a retrieved message into the run's record; false when it cannot.
  [[nodiscard]] bool LoadMessageFile(const std::string& path);
  void FreeMessageFile();

 private:
  // Empties the stored IDs of the new mail at positions from `p` on, so that
  // mail this pass did not complete is taken again by the next pass.
  void ForgetUnfinished(int k, int p);
  int MessageNumberAt(int k, int p);
  // True (with an error entry; the pass must stop) when a journal write failed.
  bool JournalFailed(int k, bool written);
  // For an account whose stored IDs were lost: takes the mail on the server
  // now as handled, instead of a pass.
  void RecoverLostIds(int k);
  // The start-up check of account k's relay: connected, greeted, reset. On
  // success the connection stays open.
  bool CheckRelay(int k);
  // What a successful start-up check records.
  void Started(int k);

  Run& run_;
  EngineCore& core_;
  MailProtocols& protocols_;
  MessageProcessor* processor_;
};

}  // namespace quillet
