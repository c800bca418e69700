#pragma once

#include <string>
#include <string_view>

namespace quillet {

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

// The same digest of bytes that come in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Add(std::string_view bytes);
  std::string Hex();

 private:
  void* context_;
};

// The digest of a file, read in blocks; empty when it cannot be read.
std::string FileSha256Hex(const std::string& path);

}  // namespace quillet
