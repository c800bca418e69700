#include "transport/srv_lookup.h"

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>

#include "platform/dynamic_library.h"

namespace quillet {
namespace {

// The answer parser lives in libresolv, loaded on the first lookup: a pass
// never needs it.
constexpr char kResolv[] = "libresolv.so.2";

uint16_t Get16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

}  // namespace

std::vector<SrvRecord> LookupSrv(const std::string& name) {
  std::vector<SrvRecord> records;
  auto initparse = Function<decltype(ns_initparse)>(kResolv, "ns_initparse");
  auto parserr = Function<decltype(ns_parserr)>(kResolv, "ns_parserr");
  if (initparse == nullptr || parserr == nullptr) return records;
  struct __res_state state {};
  if (res_ninit(&state) != 0) return records;
  // Room for the largest answer there is (over TCP): the resolver returns
  // the length the server sent, which may exceed a smaller buffer, and the
  // parser would then read past its end.
  std::vector<unsigned char> answer(NS_MAXMSG);
  int length = res_nquery(&state, name.c_str(), ns_c_in, ns_t_srv, answer.data(),
                          static_cast<int>(answer.size()));
  length = std::min(length, static_cast<int>(answer.size()));
  ns_msg message;
  if (length > 0 && initparse(answer.data(), length, &message) == 0) {
    for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
      ns_rr rr;
      if (parserr(&message, ns_s_an, i, &rr) != 0 || ns_rr_type(rr) != ns_t_srv ||
          ns_rr_rdlen(rr) < 7)
        continue;
      const unsigned char* data = ns_rr_rdata(rr);
      SrvRecord r;
      r.priority = static_cast<uint16_t>(Get16(data));
      r.weight = static_cast<uint16_t>(Get16(data + 2));
      r.port = static_cast<uint16_t>(Get16(data + 4));
      char target[NS_MAXDNAME];
      if (dn_expand(ns_msg_base(message), ns_msg_end(message), data + 6, target, sizeof target) < 0)
        continue;
      r.target = target;
      while (!r.target.empty() && r.target.back() == '.') r.target.pop_back();
      records.push_back(r);
    }
  }
  res_nclose(&state);
  if (records.size() == 1 && records[0].target.empty()) records.clear();
  std::erase_if(records, [](const SrvRecord& r) { return r.target.empty() || r.port == 0; });
  std::stable_sort(records.begin(), records.end(), [](const SrvRecord& a, const SrvRecord& b) {
    return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
  });
  return records;
}

}  // namespace quillet
