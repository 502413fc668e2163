/*
 * Encodes bytes as Base64 text, three bytes into four characters, with '=' padding for a last
 * group of one or two bytes.
 */
#include "common/base64.h"

namespace brenvik {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

bool base64_encode(const std::uint8_t* input, std::size_t count, char* output, std::size_t capacity) {
  // For count 5: needed = 4 * (7 / 3) = 8, so capacity must be at least 9 to leave room for the
  // terminating zero.
  const std::size_t needed = 4 * ((count + 2) / 3);
  // capacity 0 must refuse too: "capacity - 1" would wrap
  if (output == nullptr || capacity == 0 || needed > capacity - 1) return false;
  std::size_t out = 0;
  std::size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    const std::uint32_t group = (std::uint32_t{input[i]} << 16) | (std::uint32_t{input[i + 1]} << 8) | input[i + 2];
    output[out++] = kAlphabet[(group >> 18) & 0x3f];
    output[out++] = kAlphabet[(group >> 12) & 0x3f];
    output[out++] = kAlphabet[(group >> 6) & 0x3f];
    output[out++] = kAlphabet[group & 0x3f];
  }
  const std::size_t rest = count - i;
  // For count 4 the loop covers one group, rest is 1, and the output ends with two characters and
  // "==".
  if (rest > 0) {
    std::uint32_t group = std::uint32_t{input[i]} << 16;
    if (rest == 2) group |= std::uint32_t{input[i + 1]} << 8;
    output[out++] = kAlphabet[(group >> 18) & 0x3f];
    output[out++] = kAlphabet[(group >> 12) & 0x3f];
    output[out++] = rest == 2 ? kAlphabet[(group >> 6) & 0x3f] : '=';
    output[out++] = '=';
  }
  output[out] = '\0';
  return true;
}

}  // namespace brenvik
