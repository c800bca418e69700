// A whole received message through header parsing, analysis and
// composition, under account settings drawn from the input.
#include <cstdlib>
#include <string>

#include "analysis/header_parser.h"
#include "analysis/mime_walker.h"
#include "compose/compose_forward.h"
#include "default_account.h"
#include "fuzz_input.h"
#include "transport/smtp_client.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  Account a = fuzz::DefaultAccount();
  // Each flag takes the low bit of one byte, in this order, so the first 32 input bytes set these
  // 32 options.
  int16_t* flags[] = {&a.mobile_enabled,
                      &a.size_filter,
                      &a.size_filter_skip,
                      &a.forward_html,
                      &a.convert_all_html_parts,
                      &a.omit_removed_file_info,
                      &a.citation_filter,
                      &a.citation_keep_first,
                      &a.remove_spaces,
                      &a.remove_wide_spaces,
                      &a.remove_blank_lines,
                      &a.remove_tabs,
                      &a.remove_repeated_chars,
                      &a.divide_enabled,
                      &a.number_in_subject,
                      &a.wrap_enabled,
                      &a.shorten_subject,
                      &a.add_subject_to_body,
                      &a.add_sender_to_body,
                      &a.minimum_headers,
                      &a.allow_8bit,
                      &a.add_own_domain,
                      &a.from_is_own_address,
                      &a.destination_in_to,
                      &a.add_resent_headers,
                      &a.cut_after_keyword,
                      &a.pieces_reverse_order,
                      &a.shorten_first_piece_subject,
                      &a.no_filter_smtp_errors,
                      &a.omit_date,
                      &a.omit_message_id,
                      &a.omit_from_reply_to};
  for (int16_t* flag : flags) *flag = in.Bit() ? 1 : 0;
  // The size limit stays between 0 and 3 KB.
  a.size_limit_kb = in.Byte() % 4;
  // The wrap width runs from 0 to 89.
  a.wrap_bytes = static_cast<int16_t>(in.Byte() % 90);
  // A two-byte number gives 100 to 2099 bytes; for example 2500 gives 100 + 500 = 600.
  a.divide_bytes = static_cast<int16_t>(100 + in.Number() % 2000);
  // From one to eight pieces.
  a.divide_max_pieces = static_cast<int16_t>(1 + in.Byte() % 8);
  // The subject limit runs from 0 to 39 bytes.
  a.subject_max_bytes = static_cast<int16_t>(in.Byte() % 40);
  a.cut_after_original = in.Bit() ? 1 : 0;
  // Both line counts run from 0 to 3.
  a.cut_after_original_lines = static_cast<int16_t>(in.Byte() % 4);
  a.cut_keyword_lines = static_cast<int16_t>(in.Byte() % 4);
  // Keyword and prefixes take up to 16 bytes each, after their two length bytes.
  SetText(a.cut_keyword, in.Text(16));
  SetText(a.citation_prefixes, in.Text(16));
  // The own and forward addresses are fixed rather than drawn.
  SetText(a.mail_address, "me@home.example");
  SetText(a.forward_to, "phone@mobile.example");

  std::string_view message = in.Rest();
  MessageRecord r;
  // The rest of the input, copied, is the received message.
  r.Load(std::string(message));
  ParseMessageHeaders(r);
  AnalysisContext context;
  // When analysis refuses the message, the run ends before composition.
  if (!AnalyseMessage(r, a, context)) return 0;
  // A body still pointing at the start of the rewritten buffer must be shorter than the record's
  // capacity.
  if (r.body.data() == r.rewritten.data() && r.body.size() >= r.capacity) std::abort();
  // Each composed piece is turned into DATA text, with no header list asked for.
  for (const std::string& piece : ComposeForward(r, a)) DataPayload(piece, nullptr);
  return 0;
}
