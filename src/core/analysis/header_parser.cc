#include "analysis/header_parser.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "analysis/string_tests.h"

namespace quillet {
namespace {

struct HeaderName {
  const char* name;
  std::string_view MessageRecord::*field;
};

const HeaderName kHeaderNames[] = {
    {"date:", &MessageRecord::date},
    {"subject:", &MessageRecord::subject},
    {"from:", &MessageRecord::from},
    {"cc:", &MessageRecord::cc},
    {"reply-to:", &MessageRecord::replyTo},
    {"to:", &MessageRecord::to},
    {"mime-version:", &MessageRecord::mimeVersion},
    {"content-type:", &MessageRecord::contentType},
    {"content-disposition:", &MessageRecord::contentDisposition},
    {"content-transfer-encoding:", &MessageRecord::contentTransferEncoding},
    {"message-id:", &MessageRecord::messageId},
    {"in-reply-to:", &MessageRecord::inReplyTo},
    {"references:", &MessageRecord::references},
    {"x-msmail-priority:", &MessageRecord::xMsmailPriority},
    {"priority:", &MessageRecord::priority},
    {"x-priority:", &MessageRecord::xPriority},
    {"x-mailer:", &MessageRecord::xMailer},
};

// Where a header line begins and where the line before it ends.
struct LineStart {
  size_t start;
  size_t previous_end;
};

// Several lines of one address field as one line, the values after the first
// line's joined with a comma and folded onto lines of their own; `merged`
// holds the text when there is more than one line.
std::string_view MergedLine(const std::vector<std::string_view>& lines, size_t name_length,
                            std::string& merged) {
  merged.clear();
  if (lines.size() < 2) return lines.empty() ? std::string_view() : lines.back();
  for (std::string_view line : lines) {
    std::string_view value = line.substr(line.size() < name_length ? line.size() : name_length);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                              value.back() == ',' || value.back() == '\t'))
      value.remove_suffix(1);
    if (value.empty()) continue;
    if (merged.empty())
      merged.append(line.substr(0, name_length)).append(" ");
    else
      merged.append(",\r\n ");
    merged.append(value);
  }
  return merged.empty() ? lines.back() : std::string_view(merged);
}

// A line that names a header field: printable characters up to a colon
// (blanks before the colon are an old form still met).
bool IsFieldLine(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && line[i] > ' ' && line[i] < 0x7F && line[i] != ':') ++i;
  if (i == 0) return false;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i < line.size() && line[i] == ':';
}

}  // namespace

HeaderSplit SplitHeader(std::string_view text) {
  size_t at = 0, previous_end = 0;
  bool first = true;
  while (at < text.size()) {
    const void* lf = std::memchr(text.data() + at, '\n', text.size() - at);
    size_t next = lf != nullptr
                      ? static_cast<size_t>(static_cast<const char*>(lf) - text.data()) + 1
                      : text.size();
    std::string_view line = text.substr(at, next - at);
    size_t length = line.size();
    if (length > 0 && line[length - 1] == '\n') --length;
    if (length > 0 && line[length - 1] == '\r') --length;
    line = line.substr(0, length);
    if (line.empty()) return {first ? 0 : previous_end, next};
    bool continuation = !first && (line[0] == ' ' || line[0] == '\t');
    // A mailbox file's "From " line, at the top or misplaced among the fields.
    bool mbox = line.starts_with("From ");
    // Blanks before the first name are taken as a slip of the sender's.
    std::string_view named =
        first ? line.substr(std::min(line.find_first_not_of(" \t"), length)) : line;
    if (!continuation && !mbox && !IsFieldLine(named)) {
      // The sender left out the empty line: this line is the body's first.
      return {first ? 0 : previous_end, at};
    }
    previous_end = at + length;
    first = false;
    at = next;
  }
  return {text.size(), std::string_view::npos};
}

void ParseMessageHeaders(MessageRecord& record) {
  std::string_view text = record.text;
  if (text.data() == nullptr) return;
  record.body = std::string_view();
  std::string_view header = text;
  HeaderSplit split = SplitHeader(text);
  if (!text.empty() && !StartsWithHeaderField(text)) {
    // A text that does not open with a header field has none: all of it is body.
    header = text.substr(0, 0);
    record.body = text;
    record.capacity =
        static_cast<uint32_t>(MessageBufferCapacity(static_cast<size_t>(record.fileSize)));
  } else if (split.body_start != std::string_view::npos) {
    header = text.substr(0, split.header_end);
    record.body = text.substr(split.body_start);
    size_t capacity = MessageBufferCapacity(static_cast<size_t>(record.fileSize));
    size_t before = split.body_start;
    record.capacity = capacity > before ? static_cast<uint32_t>(capacity - before) : 0;
  }

  // A field begins at a colon that follows a name starting a line: walking back
  // from the colon reaches a line break before any blank or colon. Colons
  // inside double quotes do not count, except in a subject.
  std::vector<LineStart> starts;
  bool quoted = false;
  bool tracking = true;
  // Only colons and double quotes matter: the walk jumps from one to the next.
  const char* h = header.data();
  size_t n = header.size();
  auto find = [h, n](char ch, size_t from) {
    const void* at = from < n ? std::memchr(h + from, ch, n - from) : nullptr;
    return at != nullptr ? static_cast<size_t>(static_cast<const char*>(at) - h) : n;
  };
  size_t next_quote = find('"', 0);
  for (size_t c = 0; c < n; ++c) {
    size_t colon = find(':', c);
    if (tracking) {
      if (next_quote < c) next_quote = find('"', c);
      if (next_quote < colon) {
        quoted = !quoted;
        c = next_quote;
        continue;
      }
    }
    if (colon == n) break;
    c = colon;
    if (quoted) continue;
    bool added = false;
    size_t added_at = 0;
    for (size_t b = c;;) {
      if (b == 0) {
        if (starts.empty()) {
          starts.push_back({0, 0});
          added = true;
        }
        break;
      }
      --b;
      char ch = header[b];
      if (ch == ' ' || ch == ':') break;
      if (ch == '\n' || ch == '\r') {
        size_t end = (ch == '\n' && b > 0 && header[b - 1] == '\r') ? b - 1 : b;
        // Every start cuts the line before it; only the first ones are read.
        starts.push_back({b + 1, end});
        added = starts.size() <= kMaxHeaderLines;
        added_at = b + 1;
        break;
      }
    }
    // Quotes in a subject never hide later header lines.
    if (added) tracking = !StartsWithNoCase(header.substr(added_at), "subject:");
  }

  for (const HeaderName& h : kHeaderNames) record.*h.field = std::string_view();
  std::vector<std::string_view> to_lines, cc_lines;
  size_t count = starts.size() < kMaxHeaderLines ? starts.size() : kMaxHeaderLines;
  for (size_t i = 0; i < count; ++i) {
    size_t end = i + 1 < starts.size() ? starts[i + 1].previous_end : header.size();
    std::string_view line = header.substr(starts[i].start, end - starts[i].start);
    if (line.empty()) continue;
    char first = AsciiLower(line[0]);
    for (const HeaderName& h : kHeaderNames) {
      if (h.name[0] != first || !StartsWithNoCase(line, h.name)) continue;
      record.*h.field = line;
      if (h.field == &MessageRecord::to) to_lines.push_back(line);
      if (h.field == &MessageRecord::cc) cc_lines.push_back(line);
    }
  }
  // Repeated To and Cc lines each name recipients: none of them is dropped.
  record.to = MergedLine(to_lines, 3, record.mergedTo);
  record.cc = MergedLine(cc_lines, 3, record.mergedCc);
}

}  // namespace quillet
