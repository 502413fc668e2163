#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace brenvik {

// An 8-bit text in a buffer of N bytes with its terminating zero inside: overlong input is cut to
// N - 1 bytes, and the bytes after the text stay zero, so records compare and copy byte for byte.
template <std::size_t N>
class FixedText {
  static_assert(N >= 1);

 public:
  static constexpr std::size_t capacity = N;
  static constexpr std::size_t max_length = N - 1;

  constexpr FixedText() = default;
  FixedText(std::string_view text) { assign(text); }  // NOLINT: implicit on purpose, like a char buffer

  void assign(std::string_view text) {
    const std::size_t length = std::min(text.size(), max_length);
    bytes_.fill('\0');
    std::copy_n(text.data(), length, bytes_.data());
    // a zero byte inside the input ends the text, as it would in a C buffer
    const auto end = std::find(bytes_.begin(), bytes_.begin() + length, '\0');
    std::fill(end, bytes_.end(), '\0');
  }
  FixedText& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  void clear() { bytes_.fill('\0'); }

  std::string_view view() const { return std::string_view(bytes_.data(), size()); }
  std::string str() const { return std::string(view()); }
  const char* c_str() const { return bytes_.data(); }
  std::size_t size() const { return std::strlen(bytes_.data()); }
  bool empty() const { return bytes_[0] == '\0'; }
  const std::array<char, N>& bytes() const { return bytes_; }

  friend bool operator==(const FixedText& a, const FixedText& b) { return a.bytes_ == b.bytes_; }
  friend bool operator==(const FixedText& a, std::string_view b) { return a.view() == b; }

 private:
  std::array<char, N> bytes_{};
};

// The widths the records use.
using AddressText = FixedText<16>;
using NameText = FixedText<32>;
using LoginText = FixedText<128>;
using PathText = FixedText<260>;

}  // namespace brenvik
