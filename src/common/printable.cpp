#include "common/printable.h"

#include <cstdint>
#include <cstdio>

namespace brenvik {

namespace {
void append_byte_escape(std::string& out, unsigned char byte) {
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\x%02X", byte);
  out += escape;
}

void append_code_point_escape(std::string& out, std::uint32_t code_point) {
  char escape[7];
  std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(code_point));
  out += escape;
}

// Length of the well-formed UTF-8 sequence at the start of text and its code point; 0 when ill-formed.
std::size_t decode(std::string_view text, std::uint32_t& code_point) {
  const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t minimum = 0;
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, code_point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, code_point = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t index = 1; index < length; ++index) {
    if ((byte(index) & 0xC0) != 0x80) return 0;
    code_point = (code_point << 6) | (byte(index) & 0x3F);
  }
  // overlong forms, surrogates and values past Unicode are not UTF-8
  if (code_point < minimum || (code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) return 0;
  return length;
}

// The Unicode Bidi_Control characters: embeddings, overrides and isolates reorder the rest of a
// terminal line, so a host name could make a log line read as something else.
bool is_bidi_control(std::uint32_t code_point) {
  return code_point == 0x061C || code_point == 0x200E || code_point == 0x200F ||
         (code_point >= 0x202A && code_point <= 0x202E) || (code_point >= 0x2066 && code_point <= 0x2069);
}

// Walks text character by character: well-formed sequences to character(code_point, bytes),
// every byte of an ill-formed one to stray(byte).
template <typename Character, typename Stray>
void walk_utf8(std::string_view text, Character character, Stray stray) {
  while (!text.empty()) {
    std::uint32_t code_point = 0;
    const std::size_t length = decode(text, code_point);
    if (length == 0) {
      stray(static_cast<unsigned char>(text.front()));
      text.remove_prefix(1);
      continue;
    }
    character(code_point, text.substr(0, length));
    text.remove_prefix(length);
  }
}
}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  walk_utf8(
      text,
      [&out](std::uint32_t code_point, std::string_view bytes) {
        if (code_point < 0x20 || code_point == 0x7F) {
          append_byte_escape(out, static_cast<unsigned char>(code_point));
        } else if ((code_point >= 0x80 && code_point <= 0x9F) || code_point == 0x2028 || code_point == 0x2029 ||
                   is_bidi_control(code_point)) {
          append_code_point_escape(out, code_point);
        } else {
          out.append(bytes);
        }
      },
      [&out](unsigned char byte) { append_byte_escape(out, byte); });
  return out;
}

std::string printable_lines(std::string_view text) {
  std::string out;
  while (true) {
    const auto end = text.find('\n');
    out += printable(text.substr(0, end));
    if (end == std::string_view::npos) break;
    out += '\n';
    text.remove_prefix(end + 1);
  }
  return out;
}

std::string utf8_or_replacement(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  walk_utf8(
      text, [&out](std::uint32_t, std::string_view bytes) { out.append(bytes); },
      [&out](unsigned char) { out += "\xEF\xBF\xBD"; });
  return out;
}

}  // namespace brenvik
