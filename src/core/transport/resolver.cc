/*
 * Turns a host into socket addresses: brackets around an IPv6 literal are stripped, a numeric
 * address is parsed at once, and any other name goes to getaddrinfo on a detached thread while the
 * caller wakes every 50 ms to check its cancel token. The lookup state lives in a shared_ptr, so
 * the thread can still write to it after a cancelled caller has returned. WithPort then sets the
 * port in a copy of one address before connect.
 */
#include "transport/resolver.h"

#include <netdb.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace quillet {

namespace {

// getaddrinfo's answer as addresses; `flags` as for its hints.
bool AddressesOf(const std::string& name, int flags, std::vector<HostAddress>& found) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* result = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0) return false;
  for (addrinfo* a = result; a != nullptr; a = a->ai_next) {
    // An entry longer than sockaddr_storage is skipped, so the copy below never overruns the
    // storage.
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    HostAddress h;
    std::memcpy(&h.storage, a->ai_addr, a->ai_addrlen);
    h.length = a->ai_addrlen;
    found.push_back(h);
  }
  freeaddrinfo(result);
  return true;
}

}  // namespace

std::vector<HostAddress> ResolveHost(const std::string& host, const CancelToken* token) {
  struct Lookup {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::vector<HostAddress> addresses;
  };
  auto lookup = std::make_shared<Lookup>();
  std::string name = host;
  // "[::1]" as a user may write an IPv6 address.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  // An address written as one needs no lookup, and no thread to wait for it.
  std::vector<HostAddress> literal;
  if (AddressesOf(name, AI_NUMERICHOST, literal)) return literal;
  std::thread([lookup, name] {
    std::vector<HostAddress> found;
    AddressesOf(name, 0, found);
    std::lock_guard<std::mutex> lock(lookup->mutex);
    lookup->addresses = std::move(found);
    lookup->done = true;
    lookup->done_cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(lookup->mutex);
  while (!lookup->done) {
    // Cancellation returns an empty list, as an unknown host does; the thread runs on and its
    // answer is dropped.
    if (IsCancelled(token)) return {};
    lookup->done_cv.wait_for(lock, std::chrono::milliseconds(50));
  }
  return lookup->addresses;
}

// Families other than IPv4 and IPv6 come back unchanged.
HostAddress WithPort(HostAddress address, uint16_t port) {
  if (address.family() == AF_INET)
    reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(port);
  else if (address.family() == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(port);
  return address;
}

}  // namespace quillet
