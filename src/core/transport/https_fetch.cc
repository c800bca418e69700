/*
 * Fetches documents with a GET, or posts URL-encoded forms, through libcurl, which is loaded by
 * name the first time a request is made. FetchHttps and PostHttpsForm both go through Perform.
 * Perform resolves the curl functions and checks AllowedUrl, which admits https or plain http to
 * this machine only. It then sets TLS checks, timeouts and redirect limits, and collects the body
 * through Collect up to 1 MiB. FormEncode builds request bodies, and ParseQuery reads the fields
 * back out of a URL's query.
 */
#include "transport/https_fetch.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>

#include "platform/dynamic_library.h"

namespace quillet {
namespace {

constexpr size_t kLargestDocument = 1 << 20;

// Returning anything other than `n` makes libcurl stop with a write error. A body that would pass
// kLargestDocument therefore fails the request, keeping only what was collected before.
size_t Collect(char* data, size_t size, size_t count, void* target) {
  auto* body = static_cast<std::string*>(target);
  size_t n = size * count;
  if (body->size() + n > kLargestDocument) return 0;  // ends the transfer
  body->append(data, n);
  return n;
}

// Plain http to this machine: the URL's host (with no user part, which
// would make what follows the "@" the host) is localhost, [::1] or an
// address in 127.0.0.0/8.
bool IsLoopbackHttp(const std::string& url) {
  constexpr std::string_view kScheme = "http://";
  if (!std::string_view(url).starts_with(kScheme)) return false;
  std::string_view rest = std::string_view(url).substr(kScheme.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    // Only the exact address "::1" counts, optionally followed by a port. "[::1]x" is refused.
    return host == "::1" && (after.empty() || after.starts_with(':'));
  }
  // The port is dropped before comparing. "localhost.example" does not equal "localhost", and
  // inet_pton with AF_INET takes only a full dotted quad; the first octet must then be 127.
  host = authority.substr(0, authority.find(':'));
  if (host == "localhost") return true;
  in_addr address{};
  return inet_pton(AF_INET, std::string(host).c_str(), &address) == 1 &&
         ntohl(address.s_addr) >> 24 == 127;
}

// libcurl, loaded when a document is first fetched: a pass never needs it.
constexpr char kCurl[] = "libcurl.so.4";
// Looks up the libcurl symbol by its name string, typed as curl.h declares it. Perform treats any
// lookup that yields nothing as libcurl being absent.
#define QUILLET_CURL(name) Function<decltype(name)>(kCurl, #name)

}  // namespace

std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    for (const std::string* part : {&name, &value}) {
      for (unsigned char c : *part) {
        // Only unreserved characters pass unchanged; everything else, space included, becomes %XX
        // in upper case. For example, "a b" gives "a%20b".
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
          out += static_cast<char>(c);
        } else {
          out += '%';
          out += kHex[c >> 4];
          out += kHex[c & 15];
        }
      }
      if (part == &name) out += '=';
    }
  }
  return out;
}

std::map<std::string, std::string> ParseQuery(std::string_view url) {
  auto unescape = [](std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      // '+' is read as a space. A '%' without two hex digits after it is kept as it is.
      if (text[i] == '+') {
        out += ' ';
      } else if (text[i] == '%' && i + 2 < text.size() &&
                 std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  };
  std::map<std::string, std::string> fields;
  size_t q = url.find('?');
  if (q == std::string_view::npos) return fields;
  std::string_view query = url.substr(q + 1);
  query = query.substr(0, query.find('#'));
  // Pieces without '=' are skipped. A repeated name keeps its last value, and the fragment after
  // '#' was already cut off.
  while (!query.empty()) {
    std::string_view part = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), part.size() + 1));
    size_t eq = part.find('=');
    if (eq != std::string_view::npos)
      fields[unescape(part.substr(0, eq))] = unescape(part.substr(eq + 1));
  }
  return fields;
}

bool AllowedUrl(const std::string& url) {
  return url.rfind("https://", 0) == 0 || IsLoopbackHttp(url);
}

namespace {

// One request: a GET, or a POST of `form` when it is given.
bool Perform(const std::string& url, const std::string* form, HttpAnswer& answer,
             std::string& error, long timeout_seconds) {
  auto global_init = QUILLET_CURL(curl_global_init);
  auto easy_init = QUILLET_CURL(curl_easy_init);
  auto setopt = QUILLET_CURL(curl_easy_setopt);
  auto perform = QUILLET_CURL(curl_easy_perform);
  auto getinfo = QUILLET_CURL(curl_easy_getinfo);
  auto cleanup = QUILLET_CURL(curl_easy_cleanup);
  auto strerror = QUILLET_CURL(curl_easy_strerror);
  if (!global_init || !easy_init || !setopt || !perform || !getinfo || !cleanup || !strerror) {
    error = "the HTTPS library (libcurl 4) is not installed";
    return false;
  }
  static std::once_flag once;
  // The global init runs only once per process, on the first request, and only once the functions
  // are known to exist.
  std::call_once(once, [global_init] { global_init(CURL_GLOBAL_DEFAULT); });
  // The answer is cleared before any check, so a refused URL leaves no earlier status or body
  // behind.
  answer = HttpAnswer{};
  if (!AllowedUrl(url)) {
    error = "only https is used away from this machine";
    return false;
  }
  CURL* curl = easy_init();
  if (curl == nullptr) {
    error = "no HTTP client";
    return false;
  }
  char message[CURL_ERROR_SIZE] = "";
  setopt(curl, CURLOPT_URL, url.c_str());
  setopt(curl, CURLOPT_ERRORBUFFER, message);
  setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  // A form is never sent on to another address.
  setopt(curl, CURLOPT_FOLLOWLOCATION, form == nullptr ? 1L : 0L);
  setopt(curl, CURLOPT_MAXREDIRS, 5L);
  setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
  setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout_seconds);
  // Without signals, libcurl times out without using alarms, which is needed when requests run on
  // threads other than the main one.
  setopt(curl, CURLOPT_NOSIGNAL, 1L);
  setopt(curl, CURLOPT_USERAGENT, "QuilletPost");
  if (form != nullptr) {
    setopt(curl, CURLOPT_POSTFIELDS, form->c_str());
    setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(form->size()));
  }
  CURLcode code = perform(curl);
  // The status is read even on failure; it stays 0 when no response arrived.
  getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  cleanup(curl);
  if (code != CURLE_OK) {
    // libcurl's detailed message is preferred; the generic text for the code is used only when the
    // buffer is empty.
    error = message[0] != '\0' ? message : strerror(code);
    return false;
  }
  return true;
}

}  // namespace

bool FetchHttps(const std::string& url, std::string& body, std::string& error,
                long timeout_seconds) {
  HttpAnswer answer;
  // The body is cleared first, so on any failure the caller sees an empty body.
  body.clear();
  if (!Perform(url, nullptr, answer, error, timeout_seconds)) return false;
  // Only 200 counts as success here; a redirect left unresolved, or any error status, is reported
  // as a number.
  if (answer.status != 200) {
    error = "the server answered " + std::to_string(answer.status);
    return false;
  }
  body = std::move(answer.body);
  return true;
}

bool PostHttpsForm(const std::string& url,
                   const std::vector<std::pair<std::string, std::string>>& fields,
                   HttpAnswer& answer, std::string& error, long timeout_seconds) {
  std::string form = FormEncode(fields);
  // Any status counts as success here; the caller must check `answer.status` itself.
  return Perform(url, &form, answer, error, timeout_seconds);
}

}  // namespace quillet
