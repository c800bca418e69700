#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::fuzz {

// Takes values off the front of a fuzzer's input.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
  uint8_t Byte() {
    if (rest_.empty()) return 0;
    uint8_t b = static_cast<uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return b;
  }
  bool Bit() { return (Byte() & 1) != 0; }
  uint16_t Number() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  // Up to `max` bytes.
  std::string_view Text(size_t max) {
    size_t n = Number() % (max + 1);
    if (n > rest_.size()) n = rest_.size();
    std::string_view out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return out;
  }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// `text` cut into blocks at sizes taken from `sizes`, as a network delivers it.
inline std::vector<std::string_view> Blocks(std::string_view text, Input& sizes) {
  std::vector<std::string_view> blocks;
  while (!text.empty()) {
    size_t n = 1 + sizes.Byte() % 64;
    if (n > text.size()) n = text.size();
    blocks.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return blocks;
}

}  // namespace quillet::fuzz
