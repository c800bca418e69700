/*
 * Converts the settings record to and from a line-based text and back. Export walks the field
 * tables of the global and account records, formatting each field by its type, then appends each
 * account's connection fields. Import reads line by line into a copy of the settings. A section
 * line picks the record, field table and connection that later lines apply to. A value goes to a
 * record field or to a connection field, with record fields taking precedence. The copy replaces
 * the caller's settings only once every line has been taken. Escapes in a text give raw bytes,
 * while typed UTF-8 runs are converted to Shift_JIS.
 */
#include "store/settings_text.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/text_encoding.h"

namespace quillet {
namespace {

// Ports are stored in 16-bit words but read and written as 0 to 65535.
bool IsPortField(const FieldInfo& f) {
  // Decided by the name suffix alone. Any 16-bit field whose name ends in "_port" is treated as
  // unsigned.
  return std::string_view(f.name).ends_with("_port");
}

// In double quotes, with backslash, double quote and control characters
// escaped; bytes above ASCII too unless `keep_eight_bit` (typed UTF-8).
std::string Quote(std::string_view text, bool keep_eight_bit) {
  std::string out = "\"";
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Each backslash or double quote is prefixed by a backslash, so a"b becomes "a\"b".
    if (c == '\\' || c == '"') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F || (c > 0x7F && !keep_eight_bit)) {
      // Eight bytes hold "\xHH" and its NUL. For example, a newline (0x0A) is written as \x0A.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// A stored text field: up to its first NUL, its bytes as they are.
std::string QuoteText(const char* p, size_t capacity) {
  // strnlen stops at the capacity, so a field with no NUL is read only up to its size. Bytes above
  // ASCII become \xHH here. ParseQuoted turns such escapes back into bytes without conversion, so
  // stored Shift_JIS survives a round trip.
  return Quote(std::string_view(p, strnlen(p, capacity)), false);
}

// Writes one "name = value" line per field, in table order. Reserved fields produce no line.
void ExportRecord(const void* record, std::span<const FieldInfo> table, std::string& out) {
  for (const FieldInfo& f : table) {
    const void* p = FieldAddress(record, f);
    std::string value;
    switch (f.type) {
      case FieldType::kReserved:
        continue;
      case FieldType::kText:
        value = QuoteText(static_cast<const char*>(p), f.size);
        break;
      case FieldType::kI16: {
        int16_t v;
        std::memcpy(&v, p, sizeof v);
        // The raw word is read as signed, and port fields are re-read as unsigned. A stored -1 in
        // a port field exports as 65535.
        value = IsPortField(f) ? std::to_string(static_cast<uint16_t>(v)) : std::to_string(v);
        break;
      }
      case FieldType::kI32: {
        int32_t v;
        std::memcpy(&v, p, sizeof v);
        value = std::to_string(v);
        break;
      }
      case FieldType::kU8:
        value = std::to_string(*static_cast<const uint8_t*>(p));
        break;
      case FieldType::kI16List:
        // Always exactly six 16-bit values, space-separated. ApplyValueAsTyped rejects any other
        // count on import.
        for (int i = 0; i < 6; ++i) {
          int16_t v;
          std::memcpy(&v, static_cast<const char*>(p) + 2 * i, sizeof v);
          value += (i ? " " : "") + std::to_string(v);
        }
        break;
      case FieldType::kU32List:
        for (int i = 0; i < 7; ++i) {
          uint32_t v;
          std::memcpy(&v, static_cast<const char*>(p) + 4 * i, sizeof v);
          char buf[16];
          // The value is padded to at least six hex digits; 255 gives 0x0000FF. A value above
          // 0xFFFFFF prints up to eight digits, which the 16-byte buffer holds.
          std::snprintf(buf, sizeof buf, "0x%06X", v);
          value += (i ? " " : "") + std::string(buf);
        }
        break;
    }
    out += f.name;
    out += " = ";
    out += value;
    out += '\n';
  }
}

// Removing a trailing CR lets files with CRLF line endings parse like LF ones.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Typed text as the settings file keeps it: UTF-8 in Shift_JIS; bytes that
// are not UTF-8 (Shift_JIS written by hand) as they are.
bool StoredForm(std::string_view typed, std::string& out, std::string& error) {
  // Pure ASCII, and bytes that are not valid UTF-8, are appended unchanged. Only valid UTF-8
  // containing 8-bit bytes is converted. It fails when any character has no exact Shift_JIS form.
  if (!HasEightBitBytes(typed) || !IsValidUtf8(typed)) {
    out.append(typed);
    return true;
  }
  std::string sjis;
  if (!Utf8ToSjisExactly(typed, sjis)) {
    error = "\"" + std::string(typed) +
            "\" has a character the settings file cannot hold (it keeps Shift_JIS)";
    return false;
  }
  out += sjis;
  return true;
}

bool ParseQuoted(std::string_view v, std::string& out, std::string& error) {
  // A lone quote has size 1 and is rejected here, so the stripped text below is always well
  // defined.
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') {
    error = "a text must be enclosed in double quotes";
    return false;
  }
  v = v.substr(1, v.size() - 2);
  // Typed characters are converted a run at a time; escapes give bytes.
  size_t run = 0;
  // Converts the typed run from run up to end. Escape bytes are appended to out directly,
  // bypassing conversion. The pending run must therefore be flushed before each escape, so the
  // bytes keep their order.
  auto flush = [&](size_t end) { return StoredForm(v.substr(run, end - run), out, error); };
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == '"') {
      error = "a double quote inside a text must be written \\\"";
      return false;
    }
    if (c != '\\') {
      if (static_cast<unsigned char>(c) < 0x20) {
        error = "control characters in a text must be written \\xHH";
        return false;
      }
      continue;
    }
    if (!flush(i)) return false;
    if (++i >= v.size()) {
      error = "the text ends with a lone backslash";
      return false;
    }
    if (v[i] == '\\' || v[i] == '"') {
      out += v[i];
    } else if (v[i] == 'x' && i + 2 < v.size() && HexDigit(v[i + 1]) >= 0 &&
               HexDigit(v[i + 2]) >= 0) {
      // Both hex digits must exist before the end of the text, so "\x4" fails as an unknown
      // escape. "\x8A" gives the byte 0x8A.
      int byte = HexDigit(v[i + 1]) * 16 + HexDigit(v[i + 2]);
      // A NUL would end the stored text early, because stored texts are read up to their first
      // NUL.
      if (byte == 0) {
        error = "a text cannot hold \\x00";
        return false;
      }
      out += static_cast<char>(byte);
      // Skips the two hex digits; the loop's increment then moves past the last one.
      i += 2;
    } else {
      error = "unknown escape in a text (use \\\\, \\\" or \\xHH)";
      return false;
    }
    // The next typed run starts just after the escape.
    run = i + 1;
  }
  return flush(v.size());
}

bool ParseInteger(std::string_view v, int64_t low, int64_t high, int64_t& out, bool allow_hex) {
  int base = 10;
  // The 0x prefix is stripped only when hex is allowed and digits follow it. A bare "0x" therefore
  // fails as decimal at the 'x'.
  if (allow_hex && v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    v.remove_prefix(2);
    base = 16;
  }
  if (v.empty()) return false;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out, base);
  // from_chars must consume the whole text, and takes no leading '+'. So "12a" and "+5" fail, as
  // does any value outside low to high inclusive.
  return ec == std::errc() && ptr == v.data() + v.size() && out >= low && out <= high;
}

// Splits at runs of spaces and tabs, so repeated blanks never yield empty parts.
std::vector<std::string_view> SplitBlanks(std::string_view v) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    size_t start = i;
    while (i < v.size() && v[i] != ' ' && v[i] != '\t') ++i;
    if (i > start) parts.push_back(v.substr(start, i - start));
  }
  return parts;
}

bool ApplyValueAsTyped(void* record, const FieldInfo& f, std::string_view v, std::string& error);

// Applies a value with the repair loading applies (so that whatever a
// settings file can hold imports as it is); a value outside what the
// preferences accept is said in `warning`.
bool ApplyValue(void* record, const FieldInfo& f, std::string_view v, std::string& error,
                std::string& warning) {
  // The value is written first. The setting's rule is then looked up by field name, and a field
  // without a rule keeps exactly what was typed.
  if (!ApplyValueAsTyped(record, f, v, error)) return false;
  const SettingRule* rule = FindRule(f.name);
  if (rule == nullptr) return true;
  // Read before the repair, so the warning can quote the typed number.
  int64_t typed = ReadInteger(record, f);
  // When RepairLoaded reports a change, the warning pairs the typed number with the one now
  // stored. Otherwise a value kept but outside the rule's range is only reported.
  if (RepairLoaded(record, f, *rule)) {
    warning = std::string(f.name) + " = " + std::to_string(typed) + " cannot be used; " +
              std::to_string(ReadInteger(record, f)) + " is stored";
  } else if (typed < rule->low || typed > rule->high) {
    warning = std::string(f.name) + " = " + std::to_string(typed) + " is outside " +
              std::to_string(rule->low) + " to " + std::to_string(rule->high) +
              ", the range the preferences accept";
  }
  return true;
}

// Parses v for the field's type and writes it at the field's address. On failure the field is left
// unchanged, because lists are parsed into local arrays and the text is checked before it is
// copied.
bool ApplyValueAsTyped(void* record, const FieldInfo& f, std::string_view v, std::string& error) {
  void* p = FieldAddress(record, f);
  int64_t n = 0;
  switch (f.type) {
    case FieldType::kText: {
      std::string text;
      if (!ParseQuoted(v, text, error)) return false;
      // As much as the field holds, as the settings file does: whatever a
      // settings file can hold is exported and imported again.
      if (text.size() > f.size - 1) {
        error = "text of " + std::to_string(text.size()) + " bytes is longer than the limit of " +
                std::to_string(f.size - 1) + " for " + f.name;
        return false;
      }
      // The whole field is zeroed first, so a shorter text leaves none of the old bytes behind.
      std::memset(p, 0, f.size);
      std::memcpy(p, text.data(), text.size());
      return true;
    }
    case FieldType::kI16:
      // Ports take 0 to 65535 and are stored through the signed cast, so 65535 is kept as -1 and
      // exports back as 65535.
      if (!ParseInteger(v, IsPortField(f) ? 0 : INT16_MIN, IsPortField(f) ? UINT16_MAX : INT16_MAX,
                        n, false))
        break;
      {
        int16_t x = static_cast<int16_t>(n);
        std::memcpy(p, &x, sizeof x);
      }
      return true;
    case FieldType::kI32:
      if (!ParseInteger(v, INT32_MIN, INT32_MAX, n, false)) break;
      {
        int32_t x = static_cast<int32_t>(n);
        std::memcpy(p, &x, sizeof x);
      }
      return true;
    case FieldType::kU8:
      if (!ParseInteger(v, 0, 255, n, false)) break;
      *static_cast<uint8_t*>(p) = static_cast<uint8_t>(n);
      return true;
    case FieldType::kI16List: {
      auto parts = SplitBlanks(v);
      int16_t values[6];
      if (parts.size() != 6) break;
      for (int i = 0; i < 6; ++i) {
        // The jump reaches the list message directly, without writing any part of the list.
        if (!ParseInteger(parts[i], INT16_MIN, INT16_MAX, n, false)) goto bad;
        values[i] = static_cast<int16_t>(n);
      }
      std::memcpy(p, values, sizeof values);
      return true;
    }
    case FieldType::kU32List: {
      auto parts = SplitBlanks(v);
      uint32_t values[7];
      if (parts.size() != 7) break;
      for (int i = 0; i < 7; ++i) {
        // Hex is accepted here so that the 0x form written by export imports again. Decimal works
        // too.
        if (!ParseInteger(parts[i], 0, UINT32_MAX, n, true)) goto bad;
        values[i] = static_cast<uint32_t>(n);
      }
      std::memcpy(p, values, sizeof values);
      return true;
    }
    case FieldType::kReserved:
      break;
  }
// Every failed parse arrives here, through a break or a jump. Text fields never do, since they
// return with their own error.
bad:
  switch (f.type) {
    case FieldType::kI16List:
      error = std::string(f.name) + " takes six whole numbers from -32768 to 32767";
      break;
    case FieldType::kU32List:
      error = std::string(f.name) + " takes seven numbers such as 0x000000";
      break;
    case FieldType::kU8:
      error = std::string(f.name) + " takes a whole number from 0 to 255";
      break;
    case FieldType::kI16:
      error = std::string(f.name) + (IsPortField(f) ? " takes a port number from 0 to 65535"
                                                    : " takes a whole number from -32768 to 32767");
      break;
    // Covers kI32, and kReserved, which ImportSettingsText already rejects as an unknown field.
    default:
      error = std::string(f.name) + " takes a whole number";
  }
  return false;
}

// The connection fields: the texts are kept as bytes, like the other texts.
struct ConnectionText {
  // The name as written in the text.
  const char* name;
  // Pointer to the string member of Connection that holds the value.
  std::string Connection::*member;
};
// One table serves export and import, so each name reads back into the member it was written from.
// It also fixes the order of the text lines.
constexpr ConnectionText kConnectionTexts[] = {
    {"tls_ca_file", &Connection::tls_ca_file},
    {"tls_fingerprint", &Connection::tls_fingerprint},
    {"pop3_password_command", &Connection::pop3_password_command},
    {"smtp_password_command", &Connection::smtp_password_command},
    {"oauth_provider", &Connection::oauth_provider},
    {"oauth_issuer", &Connection::oauth_issuer},
    {"oauth_authorization_url", &Connection::oauth_authorization_url},
    {"oauth_token_url", &Connection::oauth_token_url},
    {"oauth_device_url", &Connection::oauth_device_url},
    {"oauth_client_id", &Connection::oauth_client_id},
    {"oauth_client_secret", &Connection::oauth_client_secret},
    {"oauth_scope", &Connection::oauth_scope},
};

// Writes the two security modes, then the texts in table order, then the SASL names and the
// keyring flag as 0 or 1.
void ExportConnection(const Connection& c, std::string& out) {
  out += std::string("pop3_security = ") + SecurityName(c.pop3_security) + "\n";
  out += std::string("smtp_security = ") + SecurityName(c.smtp_security) + "\n";
  for (const ConnectionText& t : kConnectionTexts) {
    const std::string& text = c.*t.member;
    // The string's size is passed as the capacity, so an embedded NUL ends the exported text.
    out += std::string(t.name) + " = " + QuoteText(text.c_str(), text.size()) + "\n";
  }
  out += std::string("pop3_sasl = ") + SaslName(c.pop3_sasl) + "\n";
  out += std::string("smtp_sasl = ") + SaslName(c.smtp_sasl) + "\n";
  out += std::string("password_keyring = ") + (c.password_keyring ? "1" : "0") + "\n";
}

// Applies one connection field; false with `error` when the value is wrong.
// `known` tells whether `name` is a connection field at all.
bool ApplyConnectionValue(Connection& c, std::string_view name, std::string_view v, bool& known,
                          std::string& error) {
  // Stays true for every recognised name, whether it is applied or rejected. It turns false only
  // at the end, when nothing matched.
  known = true;
  if (name == "pop3_security" || name == "smtp_security") {
    // The first letter picks the field, so "pop3_security" sets pop3_security and "smtp_security"
    // sets smtp_security.
    if (ParseSecurity(v, name[0] == 'p' ? c.pop3_security : c.smtp_security)) return true;
    error = std::string(name) + " takes none, starttls or tls";
    return false;
  }
  if (name == "password_keyring") {
    if (v == "0" || v == "1") {
      c.password_keyring = v == "1";
      return true;
    }
    error = "password_keyring takes 0 or 1";
    return false;
  }
  if (name == "pop3_sasl" || name == "smtp_sasl") {
    if (ParseSasl(v, name[0] == 'p' ? c.pop3_sasl : c.smtp_sasl)) return true;
    error = std::string(name) + " takes default, xoauth2 or oauthbearer";
    return false;
  }
  for (const ConnectionText& t : kConnectionTexts) {
    if (name != t.name) continue;
    std::string text;
    if (!ParseQuoted(v, text, error)) return false;
    if (text.size() > kConnectionTextLimit) {
      error = "text of " + std::to_string(text.size()) + " bytes is longer than the limit of " +
              std::to_string(kConnectionTextLimit) + " for " + t.name;
      return false;
    }
    // An empty fingerprint is kept as is. A non-empty one is stored in its normalised form, and an
    // empty normalised result means it was refused.
    if (name == "tls_fingerprint" && !text.empty()) {
      std::string normal = NormalizeFingerprint(text);
      if (normal.empty()) {
        error = "tls_fingerprint takes the 64 hexadecimal digits of a SHA-256 fingerprint";
        return false;
      }
      text = normal;
    }
    if (name == "oauth_provider" && !text.empty() && FindOAuthPreset(text) == nullptr) {
      error = "oauth_provider takes microsoft, google or \"\" (endpoints of one's own)";
      return false;
    }
    // Assigned only after every check has passed, so a refused value leaves the member as it was.
    c.*t.member = std::move(text);
    return true;
  }
  known = false;
  return false;
}

}  // namespace

std::string QuoteTypedText(std::string_view text) {
  return Quote(text, true);
}

// Writes [global], then for each account a blank line, its [account.k] header, its record fields
// and its connection fields.
std::string ExportSettingsText(const Settings& s) {
  std::string out = "[global]\n";
  ExportRecord(&s.global, GlobalFields(), out);
  for (int k = 0; k < kAccountCount; ++k) {
    out += "\n[account." + std::to_string(k) + "]\n";
    ExportRecord(&s.accounts[k], AccountFields(), out);
    ExportConnection(s.connections[k], out);
  }
  return out;
}

std::string ExportConnectionText(const Settings& s) {
  std::string out;
  for (int k = 0; k < kAccountCount; ++k) {
    // Accounts equal to a default-constructed Connection are skipped. The result is empty when no
    // account has any connection setting.
    if (s.connections[k] == Connection{}) continue;
    // Blank lines separate the sections, but none comes before the first.
    out += (out.empty() ? "[account." : "\n[account.") + std::to_string(k) + "]\n";
    ExportConnection(s.connections[k], out);
  }
  return out;
}

bool ImportSettingsText(std::string_view text, Settings& s, std::string& error, ImportScope scope,
                        std::vector<std::string>* warnings) {
  // Every change goes into the copy. The caller's s is assigned only on the success path, so any
  // error leaves it unchanged.
  auto work = std::make_unique<Settings>(s);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte order mark
  std::vector<std::string> said;
  void* record = nullptr;
  Connection* connection = nullptr;
  std::span<const FieldInfo> table;
  int line_number = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    // A final line without a newline is still read, and pos then passes the end, which stops the
    // loop.
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    ++line_number;
    std::string why;
    // Only a '#' that begins the trimmed line marks a comment. A '#' after a value is part of that
    // value.
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // With kConnectionOnly, [global] does not match here and falls through to the "unknown
      // section" error.
      if (line == "[global]" && scope == ImportScope::kAll) {
        record = &work->global;
        connection = nullptr;
        table = GlobalFields();
        continue;
      }
      int k = -1;
      // Only the 11-character form with a single digit matches, from [account.0] to [account.9].
      if (line.size() == 11 && line.substr(0, 9) == "[account." && line[10] == ']' &&
          line[9] >= '0' && line[9] <= '9')
        k = line[9] - '0';
      if (k < 0) {
        why = "unknown section " + std::string(line);
      } else {
        record = &work->accounts[k];
        connection = &work->connections[k];
        table = AccountFields();
        continue;
      }
    } else {
      // The split is at the first '=', so a value may itself contain '='.
      size_t eq = line.find('=');
      if (eq == std::string_view::npos) {
        why = "expected \"field = value\" or a [section]";
      } else if (record == nullptr) {
        why = "a field before the first [section]";
      } else {
        std::string name(Trim(line.substr(0, eq)));
        std::string_view value = Trim(line.substr(eq + 1));
        // With kConnectionOnly no record field is looked up, so only connection names are
        // accepted.
        const FieldInfo* f = scope == ImportScope::kAll ? FindField(table, name) : nullptr;
        bool known = false;  // a connection field, applied or with `why` set
        // A connection field is tried only when no record field has that name.
        if (f == nullptr && connection != nullptr &&
            ApplyConnectionValue(*connection, name, value, known, why))
          continue;
        // If the name is a connection field whose value was refused, known is true, why is already
        // set, and the line fails below.
        if (!known) {
          if (f == nullptr || f->type == FieldType::kReserved)
            why = "unknown field " + name;
          else {
            std::string warning;
            if (ApplyValue(record, *f, value, why, warning)) {
              if (!warning.empty())
                said.push_back("line " + std::to_string(line_number) + ": " + warning);
              continue;
            }
          }
        }
      }
    }
    // Every path that did not continue ends here, so the first bad line stops the whole import.
    error = "line " + std::to_string(line_number) + ": " + why;
    return false;
  }
  if (scope == ImportScope::kAll) {
    for (int k = 0; k < kAccountCount; ++k) {
      const std::string& ca = work->connections[k].tls_ca_file;
      // access checks readability for the real user ID. A relative path is resolved from the
      // current directory at import time.
      if (!ca.empty() && access(ca.c_str(), R_OK) != 0)
        said.push_back("account." + std::to_string(k) + ": the CA file " + ca +
                       " cannot be read: " + std::strerror(errno));
      // Each blank-separated address in forward_to that lacks an '@' gives a warning, but not an
      // error.
      for (const std::string& address : SplitAtBlanks(GetText(work->accounts[k].forward_to), 64))
        if (address.find('@') == std::string::npos)
          said.push_back("account." + std::to_string(k) + ": the forwarding address \"" + address +
                         "\" has no \"@\"");
    }
  }
  // Warnings are appended only on success; a failed import adds none.
  if (warnings != nullptr) warnings->insert(warnings->end(), said.begin(), said.end());
  s = *work;
  return true;
}

}  // namespace quillet
