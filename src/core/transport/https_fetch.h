#pragma once

#include <string>

namespace quillet {

// Fetches a small document over HTTPS with the system's trusted authorities
// (plain http only to a loopback address); redirects are followed to https
// only. True with the body on a 200 answer; else false with a reason.
bool FetchHttps(const std::string& url, std::string& body, std::string& error,
                long timeout_seconds = 15);

}  // namespace quillet
