#pragma once
#include <cstddef>
#include <cstdint>

namespace brenvik {

// Writes the Base64 text of input[0..count) and a terminating zero into output.
// Returns false and writes nothing when 4 * ceil(count / 3) > capacity - 1.
bool base64_encode(const std::uint8_t* input, std::size_t count, char* output, std::size_t capacity);

}  // namespace brenvik
