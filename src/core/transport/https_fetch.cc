#include "transport/https_fetch.h"

#include <curl/curl.h>

#include <mutex>

#include "platform/dynamic_library.h"

namespace quillet {
namespace {

constexpr size_t kLargestDocument = 1 << 20;

size_t Collect(char* data, size_t size, size_t count, void* target) {
  auto* body = static_cast<std::string*>(target);
  size_t n = size * count;
  if (body->size() + n > kLargestDocument) return 0;  // ends the transfer
  body->append(data, n);
  return n;
}

bool IsLoopbackHttp(const std::string& url) {
  for (const char* prefix :
       {"http://127.", "http://[::1]", "http://localhost:", "http://localhost/"})
    if (url.rfind(prefix, 0) == 0) return true;
  return false;
}

// libcurl, loaded when a document is first fetched: a pass never needs it.
constexpr char kCurl[] = "libcurl.so.4";
#define QUILLET_CURL(name) Function<decltype(name)>(kCurl, #name)

}  // namespace

bool FetchHttps(const std::string& url, std::string& body, std::string& error,
                long timeout_seconds) {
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
  std::call_once(once, [global_init] { global_init(CURL_GLOBAL_DEFAULT); });
  body.clear();
  if (url.rfind("https://", 0) != 0 && !IsLoopbackHttp(url)) {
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
  setopt(curl, CURLOPT_WRITEDATA, &body);
  setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  setopt(curl, CURLOPT_MAXREDIRS, 5L);
  setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
  setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout_seconds);
  setopt(curl, CURLOPT_NOSIGNAL, 1L);
  setopt(curl, CURLOPT_USERAGENT, "QuilletPost");
  CURLcode code = perform(curl);
  long status = 0;
  getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  cleanup(curl);
  if (code != CURLE_OK) {
    error = message[0] != '\0' ? message : strerror(code);
    return false;
  }
  if (status != 200) {
    error = "the server answered " + std::to_string(status);
    return false;
  }
  return true;
}

}  // namespace quillet
