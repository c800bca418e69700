#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

inline constexpr int kAccountCount = 10;
inline constexpr size_t kGlobalSize = 1100;
inline constexpr size_t kAccountSize = 33383;
inline constexpr size_t kSettingsFileSize = kGlobalSize + kAccountSize * kAccountCount;  // 334930
inline constexpr char kSettingsMagic[] = "QUILLETS_V300";
inline constexpr char kSettingsFileName[] = "quillet3.prf";
inline constexpr char kUidlStoreFileName[] = "qlt3uidl.mbx";
inline constexpr char kHistoryFileName[] = "quillet_.log";

// Screen used for the default window placement when there is no display.
inline constexpr int kHeadlessScreenWidth = 1920;
inline constexpr int kHeadlessScreenHeight = 1080;

// The global part of the settings. Members are typed; the byte layout of the
// settings file is described by the field table, not by this struct's layout.
struct GlobalSettings {
  char magic[16];
  int16_t history_column_widths[6];
  int16_t window_width;
  int16_t window_height;
  int16_t window_x;
  int16_t window_y;
  int16_t connect_at_startup;
  int16_t skip_if_in_history;
  int16_t debug_logging;
  int16_t history_check_all;
  int16_t receive_buffer_level;
  int16_t tray_at_startup;
  int16_t startup_password_required;
  char startup_password[12];
  int16_t history_auto_halve;
  int32_t history_halve_threshold;
  uint8_t reserved_68[2];
  int16_t delete_all_on_quit;
  int16_t delete_on_quit_immediately;
  uint8_t reserved_74[2];
  int16_t use_autodial;
  int16_t custom_timeout;
  int32_t timeout_seconds;
  uint8_t reserved_84[2];
  int16_t history_skip_filtered;
  int16_t confirm_quit;
  int16_t watchdog_enabled;
  int32_t watchdog_minutes;
  uint8_t reserved_96[1004];
};

// One account record.
struct Account {
  char smtp_server[256];
  int16_t smtp_auth;
  char smtp_auth_password[64];
  char smtp_auth_user[64];
  char mail_address[256];
  char forward_to[256];
  char pop3_server[256];
  char pop3_user[64];
  char pop3_password[64];
  uint8_t enabled;
  char account_name[254];
  uint8_t reserved_1537[2];
  int16_t smtp_port_manual;
  int16_t mobile_enabled;
  int16_t add_sender_to_body;
  int16_t add_subject_to_body;
  int16_t minimum_headers;
  int16_t citation_filter;
  int16_t citation_keep_first;
  char citation_prefixes[1024];
  int32_t cut_after_original;
  int16_t cut_after_original_lines;
  int16_t remove_spaces;
  int16_t remove_wide_spaces;
  int16_t remove_blank_lines;
  int16_t remove_tabs;
  int16_t omit_removed_file_info;
  int16_t remove_repeated_chars;
  int16_t divide_enabled;
  int16_t divide_bytes;
  int16_t divide_max_pieces;
  uint8_t reserved_2601[1026];
  int16_t allow_8bit;
  uint8_t reserved_3629[2];
  int16_t number_in_subject;
  uint8_t reserved_3633[2];
  int16_t wrap_enabled;
  int16_t wrap_bytes;
  int16_t piece_delay_enabled;
  int16_t piece_delay_seconds;
  char cut_keyword[256];
  int16_t cut_keyword_lines;
  int16_t cut_after_keyword;
  int16_t pieces_reverse_order;
  int16_t shorten_first_piece_subject;
  int16_t subject_max_bytes;
  uint8_t reserved_3909[230];
  int16_t pop3_port;
  int16_t smtp_port;
  int16_t check_interval_minutes;
  int16_t size_filter;
  int16_t size_filter_strip;
  int16_t size_filter_skip;
  int16_t filter_from;
  int16_t filter_to;
  int16_t filter_cc;
  int32_t size_limit_kb;
  char filter_from_words[4098];
  char filter_to_words[4098];
  char filter_cc_words[4098];
  int16_t forward_html;
  uint8_t reserved_16457[2];
  int16_t pop_reverse_order;
  int16_t from_is_own_address;
  int16_t filter_subject;
  int16_t filter_mailer;
  int16_t filter_timezone;
  int16_t filter_charset;
  char filter_subject_words[4098];
  char filter_mailer_words[4098];
  char filter_timezone_words[4098];
  char filter_charset_words[4098];
  int16_t skip_from_destination;
  int16_t add_own_domain;
  int16_t shorten_subject;
  int16_t skip_existing_at_startup;
  int16_t filter_mode_include;
  int16_t delete_after_forward;
  int16_t delete_all_mail;
  int16_t omit_message_id;
  int16_t omit_date;
  int16_t add_resent_headers;
  int16_t no_filter_smtp_errors;
  uint8_t reserved_32885[2];
  int16_t omit_from_reply_to;
  int16_t require_to_address;
  int16_t destination_in_to;
  int16_t use_apop;
  int16_t no_uidl;
  int16_t no_uidl_option;
  int16_t schedule_enabled;
  uint32_t schedule_stop_hours[7];
  int16_t schedule_hold_mail;
  int16_t convert_all_html_parts;
  int16_t nonblocking;
  int16_t mail_number;
  uint8_t reserved_32937[446];
};

// How a session is protected: in clear, TLS started in the session (STLS,
// STARTTLS), or TLS from the first byte.
enum class Security : uint8_t { kNone, kStartTls, kTls };
// The authentication of one side: what the settings file chooses (USER/PASS
// or APOP; LOGIN, PLAIN or CRAM-MD5), or a bearer token by SASL.
enum class Sasl : uint8_t { kDefault, kXOAuth2, kOAuthBearer };

// What an account needs to reach today's providers and the settings file has
// no room for; kept in a text file of its own beside it. The defaults behave
// as an account without an entry always did.
struct Connection {
  Security pop3_security = Security::kNone;
  Security smtp_security = Security::kNone;
  // PEM file of the authorities trusted for this account instead of the
  // system's; or the SHA-256 fingerprint of the one certificate accepted.
  std::string tls_ca_file;
  std::string tls_fingerprint;
  // A command (no shell) whose first line of output is the password or token.
  std::string pop3_password_command;
  std::string smtp_password_command;
  Sasl pop3_sasl = Sasl::kDefault;
  Sasl smtp_sasl = Sasl::kDefault;
  // The passwords are kept in the session's keyring, not in the settings.
  bool password_keyring = false;
  // Sign-in by OAuth 2.0: a preset provider ("microsoft", "google") or one's
  // own, by its issuer's metadata or by its endpoints; the account's own
  // values win over the preset's. The tokens are kept elsewhere.
  std::string oauth_provider;
  std::string oauth_issuer;
  std::string oauth_authorization_url;
  std::string oauth_token_url;
  std::string oauth_device_url;
  std::string oauth_client_id;
  std::string oauth_client_secret;
  std::string oauth_scope;
  bool operator==(const Connection&) const = default;
};
inline constexpr char kConnectionFileName[] = "quillet3.ext";

// Whether the account signs in by OAuth 2.0.
bool UsesOAuth(const Connection& c);
// The mechanism a side uses: an OAuth account without one chosen uses XOAUTH2.
Sasl EffectiveSasl(const Connection& c, Sasl chosen);

// What a provider preset fills in; empty where the provider has none.
struct OAuthPreset {
  const char* name;
  const char* authorization_url;
  const char* token_url;
  const char* device_url;
  const char* scope;
  // Added to the authorization request (a refresh token needs it).
  const char* authorization_extra;
};
// The preset of `provider`, or null when it is not one the program knows.
const OAuthPreset* FindOAuthPreset(std::string_view provider);

// Names of the values in the settings text; parsing is case-insensitive.
const char* SecurityName(Security security);
bool ParseSecurity(std::string_view text, Security& out);
// The same for a person: "TLS", "STARTTLS", "in clear".
const char* SecurityLabel(Security security);
const char* SaslName(Sasl sasl);
bool ParseSasl(std::string_view text, Sasl& out);
// A fingerprint as 32 hexadecimal pairs, upper case and colon-separated, or
// empty when `text` is not 64 hexadecimal digits (colons and blanks aside).
std::string NormalizeFingerprint(std::string_view text);

struct Settings {
  GlobalSettings global;
  std::array<Account, kAccountCount> accounts;
  std::array<Connection, kAccountCount> connections{};
};

enum class FieldType { kText, kI16, kI32, kU8, kI16List, kU32List, kReserved };

// One field of the settings file: where it lies in the file record and in the
// in-memory struct. `limit` is the longest text the preferences accept.
struct FieldInfo {
  const char* name;
  uint32_t file_offset;
  uint32_t size;
  FieldType type;
  uint32_t limit;
  size_t member_offset;
  int64_t default_value;
  const char* default_text;
};

std::span<const FieldInfo> GlobalFields();
std::span<const FieldInfo> AccountFields();
const FieldInfo* FindField(std::span<const FieldInfo> table, std::string_view name);

// Address of a field inside a record (GlobalSettings or Account).
inline void* FieldAddress(void* record, const FieldInfo& f) {
  return static_cast<char*>(record) + f.member_offset;
}
inline const void* FieldAddress(const void* record, const FieldInfo& f) {
  return static_cast<const char*>(record) + f.member_offset;
}

struct ScreenSize {
  int width = kHeadlessScreenWidth;
  int height = kHeadlessScreenHeight;
};

// The main window's last rectangle, as the desktop reports it at save time.
struct WindowRect {
  bool maximised = false;
  int left = 0, top = 0, right = 0, bottom = 0;
};

// Zeroes `s` and fills in the documented defaults.
void ApplyDefaults(Settings& s, const ScreenSize& screen);
// The repairs applied after every load, in their fixed order.
void ApplyFixUps(Settings& s, const ScreenSize& screen);

// The range a setting takes and how an out-of-range value is repaired. One
// row per setting that has a range: the loader, the preferences sheet and the
// help pages all read it from here.
struct SettingRule {
  const char* name;
  // What the preferences accept: a typed value is clamped into it on apply,
  // or, with `keep_outside`, not stored at all when it lies outside.
  int64_t low;
  int64_t high;
  bool keep_outside;
  // A loaded value below `load_low` or above `load_high` becomes `repaired`
  // (kClampOnLoad: the nearer bound).
  int64_t load_low;
  int64_t load_high;
  int64_t repaired;
};
inline constexpr int64_t kClampOnLoad = INT64_MIN;
std::span<const SettingRule> SettingRules();
const SettingRule* FindRule(std::string_view name);
// `value` brought into the rule's range (the preferences' repair).
int64_t ClampToRule(const SettingRule& rule, int64_t value);
// What the preferences store for a typed `value` over `current`.
int64_t AppliedValue(const SettingRule& rule, int64_t current, int64_t value);
// Applies the load repair of the rule to the field of `record` (GlobalSettings
// or Account); true when it changed.
bool RepairLoaded(void* record, const FieldInfo& field, const SettingRule& rule);
// The value of an integer field, and its storing (truncated to the field's width).
int64_t ReadInteger(const void* record, const FieldInfo& field);
void WriteInteger(void* record, const FieldInfo& field, int64_t value);

// Stores `text` into a text field of `size` bytes: at most size - 1 bytes, the
// rest zero, so the field always ends in a NUL.
void StoreText(char* field, size_t size, std::string_view text);
template <size_t N>
void SetText(char (&field)[N], std::string_view text) {
  StoreText(field, N, text);
}
template <size_t N>
std::string_view GetText(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return std::string_view(field, n);
}

// Lowest enabled account with an empty required field, or -1.
int FindIncompleteAccount(const Settings& s);
bool IsAccountComplete(const Account& a);

// Label of an account in history records: name, else "(user)", else empty.
std::string AccountLabel(const Account& a);
// Label for dialogs: as above, but "Account(%d)" when both are empty.
std::string AccountLabelOrIndex(const Account& a, int index);
// An account's number as the settings text writes it ([account.N]): true
// with `k` set when `text` is one.
bool ParseAccountIndex(std::string_view text, int& k);

// The words of a list separated by blanks (runs of blanks give no empty
// words), at most `max_words` of them.
std::vector<std::string> SplitAtBlanks(std::string_view text, size_t max_words);

// The words of a list separated by blanks outside double quotes, so that "a
// phrase" stays one word; the quotes are removed from the words taken. At most
// `max_words` words.
std::vector<std::string> SplitWordList(std::string_view text, size_t max_words);

}  // namespace quillet
