/*
 * Turns a site's credentials CSV into CameraCredentials and gathers "line N: why" errors, mostly
 * skipping a bad row rather than stopping. The first non-blank line is the header, which maps each
 * known column name to its field index. Each later line is split by split_line and checked against
 * the header's field count. Its MAC is then normalized and checked for duplicates, and its other
 * fields are checked for control characters. Field text stays in WipedString buffers until it is
 * copied into a camera.
 */
#include "credentials/credentials_csv.h"

#include <array>
#include <cctype>
#include <optional>

namespace brenvik::credentials {
namespace {

enum Column { kMac, kUser, kPassword, kLoginId, kLoginPassword, kColumns };
constexpr std::array<std::string_view, kColumns> kColumnNames = {"mac", "user", "password", "login_id",
                                                                 "login_password"};

// Splits one line into fields; the buffers wipe themselves, they hold passwords.
std::optional<std::vector<WipedString>> split_line(std::string_view line, std::string& error) {
  std::vector<WipedString> fields(1);
  std::size_t i = 0;
  // The loop runs up to i == size, so a trailing comma yields a last empty field: "a," gives "a"
  // and "".
  while (i <= line.size()) {
    WipedString& field = fields.back();
    if (i < line.size() && line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        if (line[i] == '"') {
          // A doubled quote inside quotes stands for one quote, so "x""y" becomes x"y.
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          closed = true;
          ++i;
          break;
        }
        field += line[i++];
      }
      if (!closed) {
        error = "a quoted field is not closed";
        return std::nullopt;
      }
      // After the closing quote, only a comma or the end of the line may follow.
      if (i < line.size() && line[i] != ',') {
        error = "text after a quoted field";
        return std::nullopt;
      }
    } else {
      while (i < line.size() && line[i] != ',') {
        if (line[i] == '"') {
          error = "a quote inside an unquoted field";
          return std::nullopt;
        }
        field += line[i++];
      }
    }
    if (i >= line.size()) break;
    ++i;  // the comma
    fields.emplace_back();
  }
  return fields;
}

std::string trimmed_lower(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::string lower;
  for (const char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool has_control(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

CsvImport parse_credentials_csv(std::string_view text) {
  CsvImport result;
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // spreadsheet BOM
  std::array<int, kColumns> position;
  position.fill(-1);
  std::size_t field_count = 0;
  bool header_seen = false;
  std::size_t line_number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++line_number;
    // A trailing carriage return is dropped, so files with CRLF line ends parse the same.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    const std::string where = "line " + std::to_string(line_number) + ": ";
    std::string error;
    auto fields = split_line(line, error);
    if (!fields) {
      result.errors.push_back(where + error);
      // A bad header line leaves no column map, so parsing stops. A bad line after the header only
      // adds its error and parsing continues.
      if (!header_seen) return result;
      continue;
    }
    if (!header_seen) {
      header_seen = true;
      field_count = fields->size();
      for (std::size_t f = 0; f < fields->size(); ++f) {
        const std::string name = trimmed_lower((*fields)[f]);
        std::size_t column = 0;
        while (column < kColumns && kColumnNames[column] != name) ++column;
        if (column == kColumns) {
          // A name holding control bytes is shown as "?", so the error text carries none of them.
          result.errors.push_back(where + "unknown column \"" + (has_control(name) ? "?" : name) + "\"");
          return result;
        }
        if (position[column] >= 0) {
          result.errors.push_back(where + "column \"" + name + "\" given twice");
          return result;
        }
        position[column] = static_cast<int>(f);
      }
      if (position[kMac] < 0) {
        result.errors.push_back(where + "the header has no \"mac\" column");
        return result;
      }
      continue;
    }
    // Rows are matched to the header by field count alone: a row with fewer or more fields is
    // reported and skipped.
    if (fields->size() != field_count) {
      result.errors.push_back(where + std::to_string(fields->size()) + " fields, the header has " +
                              std::to_string(field_count));
      continue;
    }
    auto field = [&](Column column) -> std::string_view {
      if (position[column] < 0) return {};
      const WipedString& value = (*fields)[static_cast<std::size_t>(position[column])];
      return std::string_view(value.data(), value.size());
    };
    // Trimming lets " aa-bb-cc-dd-ee-ff " pass. normalize_mac uppercases the digits, so their case
    // does not matter.
    const auto mac = normalize_mac(trimmed_lower(field(kMac)));
    if (!mac) {
      result.errors.push_back(where + "not a MAC address");
      continue;
    }
    bool duplicate = false;
    // The MAC is compared with the normalized MACs already accepted, so "aabbccddeeff" after
    // "AA:BB:CC:DD:EE:FF" is a duplicate. A row rejected earlier does not count.
    for (const auto& camera : result.cameras) duplicate = duplicate || camera.mac == *mac;
    if (duplicate) {
      result.errors.push_back(where + *mac + " given twice");
      continue;
    }
    bool control = false;
    // The MAC column is left out because normalize_mac accepted only hex digits and separators.
    for (const Column column : {kUser, kPassword, kLoginId, kLoginPassword}) control = control || has_control(field(column));
    if (control) {
      result.errors.push_back(where + "a control character in a field");
      continue;
    }
    CameraCredentials camera;
    camera.mac = *mac;
    camera.user = std::string(field(kUser));
    camera.password = field(kPassword);
    camera.login_id = field(kLoginId);
    camera.login_password = field(kLoginPassword);
    // A row with only a MAC would add an entry that overrides nothing, so it is reported instead.
    if (camera.user.empty() && camera.password.empty() && camera.login_id.empty() && camera.login_password.empty()) {
      result.errors.push_back(where + "no credentials for " + *mac);
      continue;
    }
    result.cameras.push_back(std::move(camera));
  }
  // This also covers empty input and input made only of blank lines.
  if (!header_seen) result.errors.push_back("line 1: no header");
  return result;
}

}  // namespace brenvik::credentials
