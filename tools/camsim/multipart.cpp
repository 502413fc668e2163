/*
 * Splits multipart/form-data bodies as they arrive. multipart_boundary takes the boundary from a
 * Content-Type, and MultipartParser turns each feed into calls to on_part, on_content and
 * on_part_end. feed appends to pending_, and run moves through the states Delimiter,
 * AfterDelimiter, Head, Content and back to AfterDelimiter. A closing "--" ends it in Done; a
 * malformed body ends it in Broken. pending_ starts with CR LF, so the body's first delimiter
 * matches the same "\r\n--boundary" text as the later ones, which follow a part's content. Content
 * is passed on as it comes, and only enough bytes are held back to spot a delimiter split across
 * two feeds.
 */
#include "camsim/multipart.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace brenvik::camsim {

namespace {

// Makes an ASCII lower-case copy. Each char goes through unsigned char because std::tolower is
// undefined for negative values other than EOF.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The quoted value after key= (or key==) in a header line; nullopt when the key is not there.
std::optional<std::string> quoted_parameter(std::string_view head, std::string_view key) {
  // The key is searched in the lowered copy but the value is read from head, so the value keeps
  // its case. Both strings have the same length because lowering maps byte to byte.
  const std::string lowered = lower(head);
  std::size_t at = 0;
  while ((at = lowered.find(key, at)) != std::string::npos) {
    // "name" must not match the tail of "filename"
    const bool starts_word = at == 0 || lowered[at - 1] == ' ' || lowered[at - 1] == ';' || lowered[at - 1] == '\t';
    std::size_t value = at + key.size();
    // Skips a match that is not at a word start or has no '=' right after it, then searches on
    // from there. For example, with filename="a" and key "name", the match at index 4 follows an
    // 'e', so it is passed over.
    if (!starts_word || value >= head.size() || head[value] != '=') {
      at = value;
      continue;
    }
    while (value < head.size() && head[value] == '=') ++value;
    if (value < head.size() && head[value] == '"') {
      const std::size_t end = head.find('"', value + 1);
      // With no closing quote, the rest of the text is taken as the value.
      if (end == std::string_view::npos) return std::string(head.substr(value + 1));
      return std::string(head.substr(value + 1, end - value - 1));
    }
    // An unquoted value runs to ';' or the line end, so boundary=abc;x yields "abc".
    std::size_t end = value;
    while (end < head.size() && head[end] != ';' && head[end] != '\r' && head[end] != '\n') ++end;
    return std::string(head.substr(value, end - value));
  }
  return std::nullopt;
}

}  // namespace

std::string multipart_boundary(std::string_view content_type) {
  // A Content-Type that is not form-data gives an empty boundary even when it has a boundary
  // parameter.
  if (lower(content_type).find("multipart/form-data") == std::string::npos) return {};
  const auto value = quoted_parameter(content_type, "boundary");
  return value ? *value : std::string();
}

// The CR LF put in pending_ stands in for the line end that the first delimiter lacks at the very
// start of the body.
MultipartParser::MultipartParser(std::string boundary) : delimiter_("\r\n--" + boundary), pending_("\r\n") {}

void MultipartParser::feed(std::string_view bytes) {
  // Bytes fed after the closing delimiter, or after a failure, are dropped without being parsed.
  if (state_ == State::Done || state_ == State::Broken) return;
  pending_.append(bytes);
  run();
}

MultipartParser::Part MultipartParser::parse_head(std::string head) {
  Part part;
  // The last line may have no CR LF, since the head is cut before the blank line; its end is then
  // the end of the head.
  const auto line_end = [&](std::size_t from) {
    const auto end = head.find("\r\n", from);
    return end == std::string::npos ? head.size() : end;
  };
  for (std::size_t at = 0; at < head.size();) {
    const std::size_t end = line_end(at);
    const std::string_view line(head.data() + at, end - at);
    // Only Content-Disposition lines are read, with the header name matched case-insensitively at
    // the line start.
    if (lower(line).rfind("content-disposition:", 0) == 0) {
      if (auto name = quoted_parameter(line, "name")) part.name = *name;
      if (auto file = quoted_parameter(line, "filename")) {
        part.file_name = *file;
        part.has_file_name = true;
      }
    }
    // Steps past the CR LF. After the last line this goes beyond head.size(), which ends the loop.
    at = end + 2;
  }
  part.head = std::move(head);
  return part;
}

void MultipartParser::run() {
  for (;;) {
    switch (state_) {
      case State::Delimiter: {
        // Bytes before the first delimiter, such as a preamble, are never passed to on_content.
        const auto at = pending_.find(delimiter_);
        if (at == std::string::npos) {
          // keep what could still be the start of the delimiter
          if (pending_.size() > delimiter_.size()) pending_.erase(0, pending_.size() - delimiter_.size());
          return;
        }
        pending_.erase(0, at + delimiter_.size());
        state_ = State::AfterDelimiter;
        break;
      }
      case State::AfterDelimiter:
        if (pending_.size() < 2) return;
        // "--" straight after a delimiter closes the body, and anything after it is discarded.
        if (pending_.compare(0, 2, "--") == 0) {
          state_ = State::Done;
          pending_.clear();
          return;
        }
        if (pending_.compare(0, 2, "\r\n") != 0) {
          state_ = State::Broken;
          problem_ = "no line end after a delimiter";
          return;
        }
        pending_.erase(0, 2);
        state_ = State::Head;
        break;
      case State::Head: {
        const auto end = pending_.find("\r\n\r\n");
        if (end == std::string::npos) {
          // Waits for the blank line that ends the head. If more than 64 KiB piles up without one,
          // the body is treated as broken instead of growing pending_ forever.
          if (pending_.size() > 64 * 1024) {
            state_ = State::Broken;
            problem_ = "a part head longer than 64 KiB";
          }
          return;
        }
        // The head is handed over without its blank line, and the 4 bytes CR LF CR LF are dropped
        // before the content starts.
        Part part = parse_head(pending_.substr(0, end));
        pending_.erase(0, end + 4);
        if (on_part) on_part(part);
        state_ = State::Content;
        break;
      }
      case State::Content: {
        const auto at = pending_.find(delimiter_);
        if (at == std::string::npos) {
          if (pending_.size() >= delimiter_.size()) {
            // With no match, a delimiter could only start in the last delimiter_.size()-1 bytes,
            // so everything before them is passed on. For example, boundary "XYZ" gives a 7-byte
            // delimiter; with 100 bytes pending, 94 are passed on and 6 are kept.
            const std::size_t safe = pending_.size() - (delimiter_.size() - 1);
            if (on_content) on_content(std::string_view(pending_).substr(0, safe));
            pending_.erase(0, safe);
          }
          return;
        }
        // a delimiter only when "--" or CR LF follows: file bytes may hold the boundary text
        if (pending_.size() < at + delimiter_.size() + 2) {
          if (at > 0 && on_content) on_content(std::string_view(pending_).substr(0, at));
          pending_.erase(0, at);
          return;
        }
        const std::string_view after = std::string_view(pending_).substr(at + delimiter_.size(), 2);
        if (after != "--" && after != "\r\n") {
          // On a false match only its first byte is passed on as content. The search then restarts
          // one byte later, so a real delimiter that overlaps the false one is still found.
          if (on_content) on_content(std::string_view(pending_).substr(0, at + 1));
          pending_.erase(0, at + 1);
          break;
        }
        // On a real delimiter, the CR LF in front of "--boundary" belongs to the delimiter, so it
        // never reaches on_content.
        if (at > 0 && on_content) on_content(std::string_view(pending_).substr(0, at));
        if (on_part_end) on_part_end();
        pending_.erase(0, at + delimiter_.size());
        state_ = State::AfterDelimiter;
        break;
      }
      case State::Done:
      case State::Broken:
        return;
    }
  }
}

}  // namespace brenvik::camsim
