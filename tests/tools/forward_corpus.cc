// Forwards each message named on the command line in three ways (the
// computer form as is, the computer form with attachments removed, the
// mobile form) and writes what would be sent, for tests/real_mail_check.py.
//
//   quillet_forward_corpus OUTDIR MESSAGE...
//
// OUTDIR/<n>.<form>.<piece>.eml gets each piece of message n (counted from
// 0); standard output gets one line per message and form:
// "n<TAB>form<TAB>forwarded|held<TAB>resultCode<TAB>charset held back for".
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "analysis/header_parser.h"
#include "analysis/mime_walker.h"
#include "compose/compose_forward.h"
#include "model/message_record.h"
#include "model/settings.h"

using namespace quillet;

namespace {

Account Plain() {
  auto s = std::make_unique<Settings>();
  ApplyDefaults(*s, ScreenSize{});
  ApplyFixUps(*s, ScreenSize{});
  Account a = s->accounts[0];
  SetText(a.mail_address, "me@home.example");
  SetText(a.forward_to, "phone@mobile.example");
  // Delivery reports are forwarded too, so that their text is checked.
  a.no_filter_smtp_errors = 1;
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: quillet_forward_corpus OUTDIR MESSAGE...\n");
    return 2;
  }
  std::string dir = argv[1];
  Account as_is = Plain();
  Account stripped = Plain();
  stripped.size_filter = 1;
  stripped.size_limit_kb = 0;  // every message is over the limit
  Account mobile = Plain();
  mobile.mobile_enabled = 1;
  struct Form {
    const char* name;
    const Account* account;
  } forms[] = {{"computer", &as_is}, {"stripped", &stripped}, {"mobile", &mobile}};
  for (int n = 2; n < argc; ++n) {
    std::ifstream in(argv[n], std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // As a POP3 server delivers it: every line ended by CR LF.
    std::string message;
    for (size_t i = 0; i < file.size(); ++i) {
      if (file[i] == '\n' && (i == 0 || file[i - 1] != '\r')) message += '\r';
      message += file[i];
    }
    for (const Form& form : forms) {
      MessageRecord r;
      r.Load(message);
      ParseMessageHeaders(r);
      Account a = *form.account;
      AnalysisContext context;
      bool forward = AnalyseMessage(r, a, context);
      std::printf("%d\t%s\t%s\t%u\t%s\n", n - 2, form.name, forward ? "forwarded" : "held",
                  r.resultCode, r.heldCharset.c_str());
      if (!forward) continue;
      std::vector<std::string> pieces = ComposeForward(r, a);
      for (size_t i = 0; i < pieces.size(); ++i) {
        std::string path =
            dir + "/" + std::to_string(n - 2) + "." + form.name + "." + std::to_string(i) + ".eml";
        std::ofstream(path, std::ios::binary) << pieces[i];
      }
    }
  }
  return 0;
}
