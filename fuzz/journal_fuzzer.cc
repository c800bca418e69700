// The journal of handled IDs and the overflow file beside the UIDL store:
// reading them only ever adds IDs, never twice, never a cut line.
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "store/uidl_store.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  MailboxStates states;
  int added = ReplayJournalText(text, states);
  int total = 0;
  for (const MailboxState& st : states) {
    std::unordered_set<std::string> seen;
    for (const std::string& uid : st.uids) {
      if (uid.empty() || !seen.insert(uid).second) std::abort();
      for (char c : uid)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
          std::abort();
    }
    total += st.uid_count();
  }
  if (total != added) std::abort();
  if (ReplayJournalText(text, states) != 0) std::abort();  // a second replay adds nothing
  ReadOverflowText(text, states);
  // What the overflow keeps reads back the same.
  std::string overflow = OverflowText(states);
  MailboxStates back;
  ReadOverflowText(overflow, back);
  if (OverflowText(back) != overflow) std::abort();
  return 0;
}
