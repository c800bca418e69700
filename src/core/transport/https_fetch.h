#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet {

// Fetches a small document over HTTPS with the system's trusted authorities
// (plain http only to a loopback address); redirects are followed to https
// only. True with the body on a 200 answer; else false with a reason.
bool FetchHttps(const std::string& url, std::string& body, std::string& error,
                long timeout_seconds = 15);

// What a server answered to a request: its status and body, whatever the
// status (an OAuth server explains its refusals in the body).
struct HttpAnswer {
  long status = 0;
  std::string body;
};

// POSTs an HTML form under the same rules as FetchHttps; true when an answer
// came (any status), false with a reason when none did.
bool PostHttpsForm(const std::string& url,
                   const std::vector<std::pair<std::string, std::string>>& fields,
                   HttpAnswer& answer, std::string& error, long timeout_seconds = 30);

// "a=b&c=d", each part escaped as a form or a query wants it.
std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields);

// The fields of an address's query ("?a=b&c=d"), unescaped as a form is;
// a field without "=" is left out.
std::map<std::string, std::string> ParseQuery(std::string_view url);

// Whether `url` may be used: https, or plain http to this machine.
bool AllowedUrl(const std::string& url);

}  // namespace quillet
