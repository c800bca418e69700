/*
 * Implements the settings rules and helpers that work on settings records through their field
 * tables. The rule table is expanded from setting_rules.def. ReadInteger, WriteInteger and
 * StoreText reach fields by their table entries, and RepairLoaded and AppliedValue use a rule's
 * ranges to mend loaded values or take edited ones. ApplyDefaults fills a fresh Settings and
 * ApplyFixUps mends one read from a file; the rest parse and name small values.
 */
#include "model/settings.h"

#include <cstring>

namespace quillet {
namespace {

// Spellings for the rule rows: CLAMP (false) and KEEP (true), and REPAIR_CLAMP, which RepairLoaded
// reads as "clamp to the nearer load bound" rather than as a fixed repaired value.
constexpr bool CLAMP = false, KEEP = true;
constexpr int64_t REPAIR_CLAMP = kClampOnLoad;

const SettingRule kRules[] = {
#define SETTING_RULE(name, low, high, apply, load_low, load_high, repaired) \
  {#name, low, high, apply, load_low, load_high, repaired},
#include "model/setting_rules.def"
#undef SETTING_RULE
};

// Port fields are 16-bit signed in the record, so ReadInteger reads them as unsigned: a stored -1
// comes back as 65535, and ports above 32767 survive.
bool IsPort(const FieldInfo& f) {
  return std::string_view(f.name).ends_with("_port");
}

// Each field is zeroed over its whole size first, so the bytes after a default text are zeros and
// a type with no default stays 0.
void SetDefaults(void* record, std::span<const FieldInfo> table) {
  for (const FieldInfo& f : table) {
    void* p = FieldAddress(record, f);
    std::memset(p, 0, f.size);
    switch (f.type) {
      case FieldType::kText:
        if (f.default_text != nullptr) std::memcpy(p, f.default_text, std::strlen(f.default_text));
        break;
      case FieldType::kI16:
      case FieldType::kI32:
      case FieldType::kU8:
        WriteInteger(record, f, f.default_value);
        break;
      default:
        break;
    }
  }
}

// A text field read from a damaged file may lack its terminating NUL; every
// reader relies on it, so the last byte of each text field is always 0.
void TerminateTexts(void* record, std::span<const FieldInfo> table) {
  for (const FieldInfo& f : table)
    if (f.type == FieldType::kText) static_cast<char*>(FieldAddress(record, f))[f.size - 1] = '\0';
}

void Repair(void* record, std::span<const FieldInfo> table, const char* name) {
  const FieldInfo* f = FindField(table, name);
  const SettingRule* rule = FindRule(name);
  if (f != nullptr && rule != nullptr) RepairLoaded(record, *f, *rule);
}

// Integer halves of the free space: a 1920-wide screen and an 825-wide window give x = 547; a
// window larger than the screen gets a negative position.
void Centre(GlobalSettings& g, const ScreenSize& screen) {
  g.window_x = static_cast<int16_t>((screen.width - g.window_width) / 2);
  g.window_y = static_cast<int16_t>((screen.height - g.window_height) / 2);
}

}  // namespace

std::span<const SettingRule> SettingRules() {
  return kRules;
}

const SettingRule* FindRule(std::string_view name) {
  for (const SettingRule& r : kRules)
    if (name == r.name) return &r;
  return nullptr;
}

int64_t ClampToRule(const SettingRule& rule, int64_t value) {
  return value < rule.low ? rule.low : (value > rule.high ? rule.high : value);
}

// Clamped into range unless the rule keeps outside values; then an out-of-range edit leaves
// `current`. For low 1, high 60, current 10 and value 90: 60 when clamping, 10 when keeping.
int64_t AppliedValue(const SettingRule& rule, int64_t current, int64_t value) {
  if (!rule.keep_outside) return ClampToRule(rule, value);
  return value < rule.low || value > rule.high ? current : value;
}

// Copies at most size - 1 bytes and zeroes all after, so the field ends in NUL: size 8 and
// "abcdefghij" store "abcdefg". A zero-size field is left alone.
void StoreText(char* field, size_t size, std::string_view text) {
  if (size == 0) return;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, size - n);
}

// Fields are copied byte-wise with memcpy, so no pointer of the field's type is formed; a type
// that is not an integer reads as 0.
int64_t ReadInteger(const void* record, const FieldInfo& f) {
  const void* p = FieldAddress(record, f);
  switch (f.type) {
    case FieldType::kI16: {
      int16_t v;
      std::memcpy(&v, p, sizeof v);
      return IsPort(f) ? static_cast<int64_t>(static_cast<uint16_t>(v)) : v;
    }
    case FieldType::kI32: {
      int32_t v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
    case FieldType::kU8:
      return *static_cast<const uint8_t*>(p);
    default:
      return 0;
  }
}

void WriteInteger(void* record, const FieldInfo& f, int64_t value) {
  void* p = FieldAddress(record, f);
  switch (f.type) {
    case FieldType::kI16: {
      auto v = static_cast<int16_t>(value);
      std::memcpy(p, &v, sizeof v);
      break;
    }
    case FieldType::kI32: {
      auto v = static_cast<int32_t>(value);
      std::memcpy(p, &v, sizeof v);
      break;
    }
    case FieldType::kU8:
      *static_cast<uint8_t*>(p) = static_cast<uint8_t>(value);
      break;
    default:
      break;
  }
}

// True when the value had to be mended. Inside [load_low, load_high] nothing changes; outside, the
// rule's repaired value is written, or with kClampOnLoad the nearer bound: for 1..10, 0 becomes 1
// and 20 becomes 10.
bool RepairLoaded(void* record, const FieldInfo& f, const SettingRule& rule) {
  int64_t v = ReadInteger(record, f);
  if (v >= rule.load_low && v <= rule.load_high) return false;
  int64_t repaired = rule.repaired;
  if (repaired == kClampOnLoad) repaired = v < rule.load_low ? rule.load_low : rule.load_high;
  WriteInteger(record, f, repaired);
  return true;
}

void ApplyDefaults(Settings& s, const ScreenSize& screen) {
  SetDefaults(&s.global, GlobalFields());
  static constexpr int16_t kWidths[6] = {100, 100, 120, 250, 120, 120};
  std::memcpy(s.global.history_column_widths, kWidths, sizeof kWidths);
  Centre(s.global, screen);
  for (Account& a : s.accounts) SetDefaults(&a, AccountFields());
}

void ApplyFixUps(Settings& s, const ScreenSize& screen) {
  GlobalSettings& g = s.global;
  TerminateTexts(&g, GlobalFields());
  // 1. A window that lies off the screen is centred again at its default size.
  if (g.window_x > screen.width || g.window_x < 0 || g.window_y > screen.height || g.window_y < 0) {
    // The width is the column widths plus 15, summed before step 2 mends zero widths: the default
    // widths 100+100+120+250+120+120 give 825.
    g.window_height = 415;
    int sum = 15;
    for (int16_t w : g.history_column_widths) sum += w;
    g.window_width = static_cast<int16_t>(sum);
    Centre(g, screen);
  }
  // 2. The sixth width is left as it is.
  for (int i = 0; i < 5; ++i)
    if (g.history_column_widths[i] <= 0) g.history_column_widths[i] = 100;
  // 3.
  Repair(&g, GlobalFields(), "receive_buffer_level");
  // 4.
  for (Account& a : s.accounts) {
    TerminateTexts(&a, AccountFields());
    Repair(&a, AccountFields(), "divide_max_pieces");
    Repair(&a, AccountFields(), "divide_bytes");
    if (a.citation_prefixes[0] == '\0') SetText(a.citation_prefixes, "> |");
  }
  // 5.
  if (g.history_auto_halve != 0 && g.history_halve_threshold == 0) g.history_auto_halve = 0;
  // 6.
  for (Account& a : s.accounts) {
    // After the fix-ups no_uidl always equals no_uidl_option.
    a.no_uidl = a.no_uidl_option;
    Repair(&a, AccountFields(), "piece_delay_seconds");
  }
  // 7.
  for (Account& a : s.accounts) Repair(&a, AccountFields(), "subject_max_bytes");
  // 8.
  Repair(&g, GlobalFields(), "watchdog_minutes");
  // 9.
  for (Account& a : s.accounts)
    if (a.cut_keyword[0] == '\0') a.cut_after_keyword = 0;
}

bool IsAccountComplete(const Account& a) {
  return a.pop3_server[0] != '\0' && a.smtp_server[0] != '\0' && a.mail_address[0] != '\0' &&
         a.forward_to[0] != '\0' && a.pop3_user[0] != '\0';
}

// The first enabled account that is incomplete, or -1; disabled accounts may stay incomplete.
int FindIncompleteAccount(const Settings& s) {
  for (int k = 0; k < kAccountCount; ++k)
    if (s.accounts[k].enabled != 0 && !IsAccountComplete(s.accounts[k])) return k;
  return -1;
}

// The account's name, else its POP3 user in parentheses, else empty, which AccountLabelOrIndex
// turns into "Account(k)".
std::string AccountLabel(const Account& a) {
  if (a.account_name[0] != '\0') return std::string(GetText(a.account_name));
  if (a.pop3_user[0] != '\0') return "(" + std::string(GetText(a.pop3_user)) + ")";
  return std::string();
}

std::string AccountLabelOrIndex(const Account& a, int index) {
  std::string label = AccountLabel(a);
  if (label.empty()) label = "Account(" + std::to_string(index) + ")";
  return label;
}

// Only a single digit below kAccountCount is taken: "0" gives k = 0, while "12" or "-1" fails and
// leaves k untouched.
bool ParseAccountIndex(std::string_view text, int& k) {
  if (text.size() != 1 || text[0] < '0' || text[0] >= '0' + kAccountCount) return false;
  k = text[0] - '0';
  return true;
}

// Splits at spaces only, skipping runs of them; once max_words are taken the rest is ignored: "  a
// b c" with 2 gives a and b.
std::vector<std::string> SplitAtBlanks(std::string_view text, size_t max_words) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size() && words.size() < max_words) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

// A quoted stretch keeps its spaces and loses its quotes, and a bare "" still counts as a word
// because `taken` is set. A space past the end flushes the last word; words beyond max_words are
// dropped.
std::vector<std::string> SplitWordList(std::string_view text, size_t max_words) {
  std::vector<std::string> words;
  bool quoted = false;
  bool taken = false;  // the word has bytes, quotes included
  std::string word;
  for (size_t i = 0; i <= text.size(); ++i) {
    char c = i < text.size() ? text[i] : ' ';
    if (c == ' ' && !quoted) {
      if (taken && words.size() < max_words) words.push_back(word);
      word.clear();
      taken = false;
      continue;
    }
    taken = true;
    if (c == '"')
      quoted = !quoted;  // quotes are removed from the words taken
    else
      word += c;
  }
  return words;
}

namespace {

// Only `a` is folded to lower case, so `b` must already be lower case; every caller here passes a
// lower-case name.
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

const char* SecurityName(Security security) {
  switch (security) {
    case Security::kStartTls:
      return "starttls";
    case Security::kTls:
      return "tls";
    default:
      return "none";
  }
}

const char* SecurityLabel(Security s) {
  switch (s) {
    case Security::kTls:
      return "TLS";
    case Security::kStartTls:
      return "STARTTLS";
    case Security::kNone:
      break;
  }
  return "in clear";
}

// Case-insensitive: "STARTTLS" gives kStartTls; `out` is untouched when nothing matches.
bool ParseSecurity(std::string_view text, Security& out) {
  for (Security s : {Security::kNone, Security::kStartTls, Security::kTls}) {
    if (SameLetters(text, SecurityName(s))) {
      out = s;
      return true;
    }
  }
  return false;
}

bool UsesOAuth(const Connection& c) {
  return !c.oauth_provider.empty() || !c.oauth_client_id.empty();
}

// Only the default choice changes: an OAuth account then uses XOAUTH2, while an explicit choice is
// kept.
Sasl EffectiveSasl(const Connection& c, Sasl chosen) {
  return chosen == Sasl::kDefault && UsesOAuth(c) ? Sasl::kXOAuth2 : chosen;
}

const OAuthPreset* FindOAuthPreset(std::string_view provider) {
  // As the providers document them for mail clients. Google's device flow
  // does not grant mail scopes, so it has no device endpoint here.
  static constexpr OAuthPreset kPresets[] = {
      {"microsoft", "https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
       "https://login.microsoftonline.com/common/oauth2/v2.0/token",
       "https://login.microsoftonline.com/common/oauth2/v2.0/devicecode",
       "https://outlook.office.com/POP.AccessAsUser.All https://outlook.office.com/SMTP.Send "
       "offline_access",
       ""},
      {"google", "https://accounts.google.com/o/oauth2/v2/auth",
       "https://oauth2.googleapis.com/token", "", "https://mail.google.com/",
       "access_type=offline&prompt=consent"},
  };
  for (const OAuthPreset& p : kPresets)
    if (SameLetters(provider, p.name)) return &p;
  return nullptr;
}

const char* SaslName(Sasl sasl) {
  switch (sasl) {
    case Sasl::kXOAuth2:
      return "xoauth2";
    case Sasl::kOAuthBearer:
      return "oauthbearer";
    default:
      return "default";
  }
}

bool ParseSasl(std::string_view text, Sasl& out) {
  for (Sasl s : {Sasl::kDefault, Sasl::kXOAuth2, Sasl::kOAuthBearer}) {
    if (SameLetters(text, SaslName(s))) {
      out = s;
      return true;
    }
  }
  return false;
}

// Takes hex digits in either case with colons and spaces anywhere, and needs exactly 64 digits;
// returns them upper-case in colon-separated pairs (95 characters), or empty on any other
// character or count.
std::string NormalizeFingerprint(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c == ':' || c == ' ') continue;
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 32);
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::string();
    digits += c;
  }
  if (digits.size() != 64) return std::string();
  std::string out;
  for (size_t i = 0; i < 64; i += 2) {
    if (i > 0) out += ':';
    out += digits[i];
    out += digits[i + 1];
  }
  return out;
}

}  // namespace quillet
