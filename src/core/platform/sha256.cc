#include "platform/sha256.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <unistd.h>

#include <cstdio>

#include "platform/paths.h"

namespace quillet {

namespace {

std::string Hex(const uint8_t* digest, size_t length) {
  std::string hex;
  char buf[3];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", digest[i]);
    hex += buf;
  }
  return hex;
}

}  // namespace

// Every start and every pass digests the state files: this library does it
// without the set-up a general one pays on first use (a few MB of memory).
std::string Sha256Hex(std::string_view bytes) {
  Sha256 digest;
  digest.Add(bytes);
  return digest.Hex();
}

Sha256::Sha256() : context_(new sha256_ctx) {
  sha256_init(static_cast<sha256_ctx*>(context_));
}

Sha256::~Sha256() {
  delete static_cast<sha256_ctx*>(context_);
}

void Sha256::Add(std::string_view bytes) {
  sha256_update(static_cast<sha256_ctx*>(context_), bytes.size(),
                reinterpret_cast<const uint8_t*>(bytes.data()));
}

std::string Sha256::Hex() {
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(static_cast<sha256_ctx*>(context_), sizeof digest, digest);
  return quillet::Hex(digest, sizeof digest);
}

std::string FileSha256Hex(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  Sha256 digest;
  bool read = ReadBlocks(fd, [&](std::string_view block) {
    digest.Add(block);
    return true;
  });
  close(fd);
  return read ? digest.Hex() : std::string();
}

}  // namespace quillet
