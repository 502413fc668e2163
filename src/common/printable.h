#pragma once
#include <string>
#include <string_view>

namespace brenvik {

// Text from a camera, a file or the network made safe for a terminal or a log line: control bytes
// (C0, DEL, C1, line and paragraph separators, bidirectional controls) and bytes that are not UTF-8 become \xHH or \uHHHH,
// so no escape sequence reaches the terminal and no line feed forges a log line. Printable UTF-8
// stays as it is. JSON and CSV output keep their own quoting instead.
std::string printable(std::string_view text);

// The same for a text of several lines that the program itself laid out (a message box): its line
// feeds stay, everything else is escaped.
std::string printable_lines(std::string_view text);

// The text with every byte that is not part of well-formed UTF-8 replaced by U+FFFD, for files
// and formats that must be UTF-8 (CSV, JSON).
std::string utf8_or_replacement(std::string_view text);

}  // namespace brenvik
