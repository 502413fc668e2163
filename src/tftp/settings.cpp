/*
 * Turns the text of a TFTP settings file into a ServerSettings, and prints a summary of the
 * result. The text is cut into lines as a fixed-buffer reader would see them, and then the
 * LISTEN-ON, HOME, TFTP-OPTIONS and ALLOWED-CLIENTS sections are read in that order. Each
 * section's entries are checked and appended, and any rejected entry gets a log line. The callers
 * are expected to call reset_for_start first, because the readers only add to the lists and check
 * for duplicates against what the lists already hold. The number and address readers mimic atoi
 * and inet_addr, and client_permitted checks an address against the stored ranges.
 */
#include "tftp/settings.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/private_files.h"
#include "common/diagnostics.h"

namespace brenvik::tftp {

namespace {

// Characters up to 32 are blanks. Bytes above 127 are kept, so that UTF-8 folder names survive.
bool is_blank(char c) { return static_cast<unsigned char>(c) <= 32; }

// The result views the same storage as the input, so it lives only as long as the file text does.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Only ASCII letters change and every other byte is copied unchanged, so section headers and
// aliases match without regard to locale.
std::string upper_ascii(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

// The size test comes first, so texts of different lengths are told apart without making copies.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && upper_ascii(a) == upper_ascii(b);
}

bool is_entry_start(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u < 128 && std::isalnum(u)) || c == '/' || c == '\\' || c == '?' || c == '*';
}

// The file as a reader with a 511-byte line buffer sees it: lines of at most 510 characters,
// a longer line arriving as several.
std::vector<std::string_view> read_lines(std::string_view text) {
  // Each piece keeps its '\n'. For example, a 1200-character line plus its newline becomes pieces
  // of 510, 510 and 181 characters, and the second and third are read as lines of their own.
  constexpr std::size_t kMaxRead = 510;
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t length = text.find('\n');
    length = length == std::string_view::npos ? text.size() : length + 1;
    length = std::min(length, kMaxRead);
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

// Entry lines of one section (trimmed, case kept); none when the section is missing.
std::vector<std::string_view> section_entries(const std::vector<std::string_view>& lines, std::string_view name) {
  // Callers pass the name in upper case, and each line is upper-cased before the test, so "[home]"
  // also matches. Text after the ']' is allowed.
  std::string header(1, '[');  // appended: GCC 12 warns falsely (-Wrestrict) on "[" + string
  header += name;
  header += ']';
  std::vector<std::string_view> entries;
  std::size_t index = 0;
  // Only the first matching header counts. If none is found, index equals the size, the second
  // loop never runs and the result is empty.
  for (; index < lines.size(); ++index) {
    if (upper_ascii(trim(lines[index])).starts_with(header)) break;
  }
  // The section ends at the next line whose first non-blank character is '['.
  for (++index; index < lines.size(); ++index) {
    const std::string_view line = trim(lines[index]);
    if (line.empty()) continue;
    if (line.front() == '[') break;
    if (is_entry_start(line.front())) entries.push_back(line);
  }
  return entries;
}

struct Split {
  std::string_view name;
  std::string_view value;
};

// Only the first separator splits the entry, so "a=b=c" gives "a" and "b=c". Without a separator
// the whole trimmed entry is the name and the value is empty.
Split split_entry(std::string_view entry, char separator) {
  const std::size_t at = entry.find(separator);
  if (at == std::string_view::npos) return {trim(entry), {}};
  return {trim(entry.substr(0, at)), trim(entry.substr(at + 1))};
}

std::string quoted(std::string_view format_before, std::string_view value, std::string_view format_after) {
  std::string text(format_before);
  text += value;
  text += format_after;
  return text;
}

void read_listen_on(const std::vector<std::string_view>& lines, ServerLog& log, ServerSettings& settings) {
  for (const std::string_view entry : section_entries(lines, "LISTEN-ON")) {
    // At most kMaxListenAddresses (8) are kept, and later entries are dropped without a warning.
    if (settings.listen.size() >= kMaxListenAddresses) break;
    const Split split = split_entry(entry, ':');
    const std::string_view address_text = split.name;
    // inet_addr also accepts forms such as hex or fewer parts. These text checks allow only four
    // parts, each made of decimal digits.
    const bool only_digits_and_dots =
        !address_text.empty() && std::all_of(address_text.begin(), address_text.end(), [](char c) {
          return c == '.' || (c >= '0' && c <= '9');
        });
    const bool three_dots = std::count(address_text.begin(), address_text.end(), '.') == 3;
    const bool double_dot = address_text.find("..") != std::string_view::npos;
    in_addr address{};
    address.s_addr = inet_address_value(address_text);
    const auto port = split.value.empty() ? kTftpPort : static_cast<std::uint16_t>(decimal_value(split.value));
    if (!only_digits_and_dots || !three_dots || double_dot || address.s_addr == 0 || port == 0) {
      log.message(quoted("Warning: Section [LISTEN-ON], Invalid IP Address ", entry, ", ignored"));
      continue;
    }
    // Duplicates are compared by address alone, so the first entry's port wins.
    const bool known = std::any_of(settings.listen.begin(), settings.listen.end(),
                                   [&](const ListenAddress& kept) { return kept.address.s_addr == address.s_addr; });
    if (known) continue;
    settings.listen.push_back({address, port});
  }
}

// For example, "/srv/tftp" becomes "/srv/tftp/" and an empty path becomes "/".
std::string folder_path(std::string_view path) {
  std::string folder(path);
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// One bare root path or a set of aliases: the first of the two kinds to be accepted locks out the
// other for the rest of the section.
void read_home(const std::vector<std::string_view>& lines, ServerLog& log, ServerSettings& settings) {
  bool bare_accepted = false;
  bool alias_accepted = false;
  for (const std::string_view entry : section_entries(lines, "HOME")) {
    const Split split = split_entry(entry, '=');
    if (split.value.empty()) {
      if (alias_accepted) {
        log.message(quoted("Section [HOME], alias and bare path mixup, entry ", entry, " ignored"));
      } else if (bare_accepted) {
        log.message(quoted("Section [HOME], Duplicate Path: ", entry, " ignored"));
      } else if (folder_path(split.name).size() > kMaxPathLength) {
        log.message(quoted("Section [HOME], path too long, entry ", entry, " ignored"));
      } else {
        settings.homes.push_back({"", folder_path(split.name)});
        bare_accepted = true;
      }
      continue;
    }
    const std::string_view alias = split.name;
    if (bare_accepted) {
      log.message(quoted("Section [HOME], alias and bare path mixup, entry ", entry, " ignored"));
    } else if (alias.find_first_of("/\\><.") != std::string_view::npos) {
      log.message(quoted("Section [HOME], invalid chars in alias ", alias, ", entry ignored"));
    } else if (alias.size() > kMaxAliasLength) {
      log.message("Section [HOME], alias name too large");
    } else if (std::any_of(settings.homes.begin(), settings.homes.end(),
                           [&](const HomeEntry& kept) { return equal_ignoring_case(kept.alias, alias); })) {
      log.message(quoted("Section [HOME], Duplicate Entry: ", entry, " ignored"));
    } else if (settings.homes.size() >= kMaxHomeEntries) {
      // silently: the table is full
    } else if (folder_path(split.value).size() > kMaxPathLength) {
      log.message(quoted("Section [HOME], path too long, entry ", entry, " ignored"));
    } else {
      settings.homes.push_back({std::string(alias), folder_path(split.value)});
      alias_accepted = true;
    }
  }
}

// Only the first character decides: "yes" and "Y" are true, while "1", "true" and an empty value
// are false.
bool yes(std::string_view value) { return !value.empty() && (value.front() == 'Y' || value.front() == 'y'); }

void read_options(const std::vector<std::string_view>& lines, ServerLog& log, ServerSettings& settings) {
  for (const std::string_view entry : section_entries(lines, "TFTP-OPTIONS")) {
    const Split split = split_entry(entry, '=');
    // Options without a value are skipped silently, even ones with an unknown name.
    if (split.value.empty()) continue;
    // a negative number counts as above every bound, as an unsigned reading would have it
    const auto number = static_cast<std::uint32_t>(decimal_value(split.value));
    if (equal_ignoring_case(split.name, "blksize")) {
      // For example, "100" gives 512 and "70000" gives 65464.
      settings.max_block_size = std::clamp(number, kMinBlockSize, kMaxBlockSize);
    } else if (equal_ignoring_case(split.name, "timeout")) {
      // "0" gives 1 and "300" gives 255.
      settings.default_timeout = std::clamp<std::uint32_t>(number, 1, 255);
    } else if (equal_ignoring_case(split.name, "Read")) {
      settings.read_allowed = yes(split.value);
    } else if (equal_ignoring_case(split.name, "Write")) {
      settings.create_allowed = yes(split.value);
    } else if (equal_ignoring_case(split.name, "Overwrite")) {
      settings.overwrite_allowed = yes(split.value);
    } else if (equal_ignoring_case(split.name, "MaxClients")) {
      settings.max_clients = std::clamp<std::uint32_t>(number, 1, kMostClients);
    } else if (equal_ignoring_case(split.name, "MaxClientsPerAddress")) {
      settings.max_clients_per_address = std::clamp<std::uint32_t>(number, 1, kMostClients);
    } else if (equal_ignoring_case(split.name, "max_upload_mib")) {
      settings.max_upload_mib = std::clamp<std::uint32_t>(number, 1, kMostUploadMib);
    } else if (equal_ignoring_case(split.name, "windowsize")) {
      settings.max_window_size = std::clamp<std::uint32_t>(number, 1, kMostWindowSize);
    } else if (equal_ignoring_case(split.name, "max_root_mib")) {
      settings.max_root_mib = std::clamp<std::uint32_t>(number, 1, kMostRootMib);
    } else if (equal_ignoring_case(split.name, "max_files_per_client")) {
      settings.max_files_per_client = std::clamp<std::uint32_t>(number, 1, kMostFilesPerClient);
    } else {
      log.message(quoted("Warning: unknown option ", split.name, ", ignored"));
    }
  }
}

void read_allowed_clients(const std::vector<std::string_view>& lines, ServerLog& log, ServerSettings& settings) {
  for (const std::string_view entry : section_entries(lines, "ALLOWED-CLIENTS")) {
    // At most kMaxClientRanges (32) ranges are kept, and later entries are dropped silently.
    if (settings.clients.size() >= kMaxClientRanges) break;
    const Split split = split_entry(entry, '-');
    const std::uint32_t first = ntohl(inet_address_value(split.name));
    const std::uint32_t last = split.value.empty() ? first : ntohl(inet_address_value(split.value));
    // An entry without a '-' is a range of one address, and a reversed range is refused.
    const bool usable = first != 0 && last != 0 && first != 0xffffffffu && last != 0xffffffffu && first <= last;
    if (!usable) {
      log.message(quoted("Section [ALLOWED-CLIENTS] Invalid entry ", entry, " in ini file, ignored"));
      continue;
    }
    settings.clients.push_back({first, last});
  }
}

const char* yes_no(bool value) { return value ? "Yes" : "No"; }

}  // namespace

bool ServerSettings::client_permitted(in_addr address) const {
  // No ranges means that every address is permitted.
  if (clients.empty()) return true;
  const std::uint32_t value = ntohl(address.s_addr);
  return std::any_of(clients.begin(), clients.end(),
                     [value](const ClientRange& range) { return value >= range.first && value <= range.last; });
}

void reset_for_start(ServerSettings& settings) {
  settings.listen.clear();
  settings.homes.clear();
  settings.clients.clear();
  settings.read_allowed = settings.create_allowed = settings.overwrite_allowed = true;
  settings.max_clients = kDefaultMaxClients;
  settings.max_clients_per_address = kDefaultMaxClientsPerAddress;
  settings.max_upload_mib = kDefaultMaxUploadMib;
  settings.max_window_size = kDefaultMaxWindowSize;
  settings.max_root_mib = kDefaultMaxRootMib;
  settings.max_files_per_client = kDefaultMaxFilesPerClient;
}

// The copy supplies the terminating zero that a string_view need not have.
std::uint32_t inet_address_value(std::string_view text) {
  const std::string copy(text);
  return ::inet_addr(copy.c_str());
}

// Reading stops at the first non-digit: "12abc" gives 12, "abc" gives 0 and " -7" gives -7.
std::int64_t decimal_value(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && is_blank(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  std::int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    // Saturating at each digit keeps the int64 from overflowing. "99999999999" gives 2147483647,
    // and "-99999999999" gives -2147483648.
    if (value > INT_MAX) {
      value = negative ? static_cast<std::int64_t>(INT_MAX) + 1 : INT_MAX;
      break;
    }
  }
  return negative ? -value : value;
}

void apply_settings_text(std::string_view text, const std::filesystem::path& default_root, ServerLog& log,
                         ServerSettings& settings) {
  const auto lines = read_lines(text);
  read_listen_on(lines, log, settings);
  read_home(lines, log, settings);
  // The default root is added only when HOME accepted nothing, and it gets the same trailing
  // slash.
  if (settings.homes.empty()) settings.homes.push_back({"", folder_path(default_root.string())});
  read_options(lines, log, settings);
  read_allowed_clients(lines, log, settings);
}

void apply_settings_file(const std::filesystem::path& file, const std::filesystem::path& default_root,
                         ServerLog& log, ServerSettings& settings) {
  // a file another user may have written could aim the root at our home: read nothing from it
  for (const auto& path : {file.parent_path(), file}) {
    if (path.empty()) continue;
    if (auto reason = app::untrusted_reason(path)) {
      log.message(*reason + "; the settings in " + file.string() + " are not used");
      // Empty text still adds the default root home, so the server keeps a served folder.
      apply_settings_text({}, default_root, log, settings);
      return;
    }
  }
  std::ifstream stream(file, std::ios::binary);
  std::string text;
  // A missing or unreadable file leaves the text empty, with the same result as an empty file.
  if (stream) text.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  apply_settings_text(text, default_root, log, settings);
}

void log_settings_summary(const ServerSettings& settings, ServerLog& log) {
  for (const HomeEntry& home : settings.homes) {
    // The root entry's empty alias prints as "alias / is mapped to …".
    const std::string line = "alias /" + home.alias + " is mapped to " + home.path;
    log.message(line);
    Diagnostics::write(line + "\n");
  }
  if (settings.clients.empty()) log.message("permitted clients: all");
  for (const ClientRange& range : settings.clients) {
    in_addr first{};
    in_addr last{};
    // Ranges are stored in host order and are converted back to network order for the dotted text.
    first.s_addr = htonl(range.first);
    last.s_addr = htonl(range.last);
    log.message("permitted clients: " + dotted_address_text(first) + "-" + dotted_address_text(last));
  }
  log.message("max blksize: " + std::to_string(settings.max_block_size));
  log.message("default blksize: 512");
  log.message("default timeout: " + std::to_string(settings.default_timeout));
  log.message(std::string("file read allowed: ") + yes_no(settings.read_allowed));
  log.message(std::string("file create allowed: ") + yes_no(settings.create_allowed));
  log.message(std::string("file overwrite allowed: ") + yes_no(settings.overwrite_allowed));
}

}  // namespace brenvik::tftp
