#include "transport/https_fetch.h"

#include <curl/curl.h>

#include <mutex>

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

}  // namespace

bool FetchHttps(const std::string& url, std::string& body, std::string& error,
                long timeout_seconds) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  body.clear();
  if (url.rfind("https://", 0) != 0 && !IsLoopbackHttp(url)) {
    error = "only https is used away from this machine";
    return false;
  }
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    error = "no HTTP client";
    return false;
  }
  char message[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout_seconds);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "QuilletPost");
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) {
    error = message[0] != '\0' ? message : curl_easy_strerror(code);
    return false;
  }
  if (status != 200) {
    error = "the server answered " + std::to_string(status);
    return false;
  }
  return true;
}

}  // namespace quillet
