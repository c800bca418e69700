#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillet {

struct SrvRecord {
  uint16_t priority = 0;
  uint16_t weight = 0;
  uint16_t port = 0;
  std::string target;  // without the final dot
};

// The SRV records of `name` (RFC 2782) through the system's resolver, in the
// order to try them (priority, then weight); none when there are none, when
// the lookup fails, or when the one record's target is "." (RFC 6186: the
// service is not offered).
std::vector<SrvRecord> LookupSrv(const std::string& name);

}  // namespace quillet
