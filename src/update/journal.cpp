/*
 * Keeps an append-only journal of an update run, one JSON value per line, so an interrupted run
 * can be resumed. The first line is a header naming the files, their sizes and hashes, the restart
 * and the cameras. Each later line is one camera's event (a file result, a restart, a
 * verification) or a flash wait marker. create writes the header and reserves room, and each event
 * method appends one line synced to disk. For a resume, open_for_resume returns the text that
 * parse_journal turns back into a Journal, and continue_with readies the file for appending.
 */
#include "update/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "common/diagnostics.h"
#include "common/file_fingerprint.h"
#include "common/printable.h"
#include "common/write_all.h"
#include "net/socket.h"
#include "update/file_choices.h"

namespace brenvik::update {

namespace {
using nlohmann::json;

// The header's "journal" value must equal this and its "version" must equal kVersion, or the file
// is not read as a journal.
constexpr const char* kMagic = "brenvik-update";
constexpr int kVersion = 1;
// Limits on what reaches the JSON parser and what is read from disk: a line over 256 KiB or nested
// deeper than 4 is not parsed, a path over 4096 bytes is refused, and open_for_resume stops past
// 64 MiB.
constexpr std::size_t kMaxLineBytes = 256 * 1024;
constexpr int kMaxDepth = 4;
constexpr std::size_t kMaxPathBytes = 4096;
constexpr std::size_t kMaxJournalBytes = 64u * 1024 * 1024;

// A path as the file system has it: a JSON string when it is UTF-8, else its bytes in hex, so
// that a resume opens the very file the first run sent.
json path_value(const std::string& path) {
  // A path that survives UTF-8 cleaning unchanged is stored as a plain string; otherwise every
  // byte becomes two lower-case hex digits under "hex", so byte 0x9f gives "9f".
  if (utf8_or_replacement(path) == path) return path;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : path) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return json{{"hex", hex}};
}

std::optional<std::string> path_from(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Accepts the two forms path_value writes: a string, or an object holding only "hex". Odd-length
  // or upper-case hex is refused, and "9f" decodes to 9*16+15 = 159.
  if (!value.is_object() || value.size() != 1 || !value.contains("hex") || !value["hex"].is_string()) return std::nullopt;
  const std::string& hex = value["hex"].get_ref<const std::string&>();
  if (hex.size() % 2 != 0) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string path;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    path += static_cast<char>(high * 16 + low);
  }
  return path;
}

std::optional<FileSlot> slot_named(std::string_view name) {
  for (const FileSlotInfo& file : kFileSlots)
    if (name == file.name) return file.slot;
  return std::nullopt;
}

// Nesting of arrays and objects outside strings: the parser is never handed a deep tower.
int depth_of(std::string_view line) {
  // Counts brackets outside strings and skips escaped characters inside them, so {"a":[1,"]"]} has
  // depth 2. It only measures; json::accept still checks the syntax.
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : line) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    else if (c == ']' || c == '}') --depth;
  }
  return deepest;
}

bool is_mac_text(std::string_view text) {
  // Thirteen characters: six lower-case hex digits, a hyphen at index 6, then six more, as in
  // 00a1b2-c3d4e5.
  if (text.size() != 13 || text[6] != '-') return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != 6 && !((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return false;
  return true;
}

const char* restart_name(const FirmwareChoices& choices) {
  // The header's "restart" word, which read_header maps back to the reset or reboot box.
  switch (restart_kind_of(choices)) {
    case RestartKind::Reset: return "reset";
    case RestartKind::Reboot: return "reboot";
    case RestartKind::None: break;
  }
  return "none";
}

// One line's text as a string field, with the reason when it is not one.
std::optional<std::string> text_field(const json& object, const char* key, std::size_t limit, std::string& error) {
  // Names the key in each error; parse_journal's fail adds the line number in front.
  const auto found = object.find(key);
  if (found == object.end()) {
    error = std::string("\"") + key + "\" is missing";
    return std::nullopt;
  }
  if (!found->is_string()) {
    error = std::string("\"") + key + "\" must be a string";
    return std::nullopt;
  }
  const std::string& text = found->get_ref<const std::string&>();
  if (text.size() > limit || text.find('\0') != std::string::npos) {
    error = std::string("\"") + key + "\" is longer than " + std::to_string(limit) + " bytes or holds a zero byte";
    return std::nullopt;
  }
  return text;
}

bool is_sha256_text(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// "checks": {"cfg": {"size": N, "sha256": "..."}, ...}, one per file of "files" at most.
std::string read_checks(const json& header, Journal& journal) {
  // A header without "checks" passes. Each entry must name a file that "files" already ticked,
  // which is why read_header reads "files" first.
  const auto checks = header.find("checks");
  if (checks == header.end()) return {};
  if (!checks->is_object()) return "\"checks\" must be an object";
  for (const auto& [name, value] : checks->items()) {
    const auto slot = slot_named(name);
    if (!slot || check_value(journal.choices, *slot) != 1) return "\"checks\" has a file not in \"files\": \"" + name + "\"";
    const std::string where = "\"checks\"." + name;
    if (!value.is_object()) return where + " must be an object";
    const auto size = value.find("size");
    const auto sha256 = value.find("sha256");
    if (size == value.end() || !size->is_number_unsigned()) return where + ".size must be a byte count";
    if (sha256 == value.end() || !sha256->is_string() || !is_sha256_text(sha256->get_ref<const std::string&>()))
      return where + ".sha256 must be 64 lower-case hex digits";
    // Stored by slot, where check_resumed_files compares it with the file found at Start.
    journal.checks[slot_index(*slot)] = JournalFileCheck{size->get<std::uint64_t>(), sha256->get<std::string>()};
  }
  return {};
}

std::string read_header(const json& header, Journal& journal) {
  // A missing key reads as null and fails the comparison.
  if (!header.is_object() || header.value("journal", json()) != kMagic) return "not an update journal";
  if (header.value("version", json()) != kVersion) return "version must be 1";
  const auto files = header.find("files");
  if (files == header.end() || !files->is_object()) return "\"files\" must be an object";
  std::string error;
  const auto good_path = [](const std::optional<std::string>& path) {
    return path && !path->empty() && path->size() <= kMaxPathBytes && path->find('\0') == std::string::npos;
  };
  // Each named file is ticked and given its path; a file left out of "files" stays unticked, so a
  // resume sends only what the first run sent.
  for (const auto& [name, value] : files->items()) {
    const auto slot = slot_named(name);
    if (!slot) return "\"files\" has an unknown file \"" + name + "\"";
    const auto path = path_from(value);
    if (!good_path(path)) return "\"files\"." + name + " must be a path";
    check_value(journal.choices, *slot) = 1;
    path_of(journal.choices, *slot) = *path;
  }
  if (const std::string why = read_checks(header, journal); !why.empty()) return why;
  // The image's name is required only when the image is ticked, and it may be hex-encoded like a
  // path.
  if (journal.choices.select_bin == 1) {
    const auto found = header.find("image_name");
    if (found == header.end()) return "\"image_name\" is missing";
    const auto name = path_from(*found);
    if (!good_path(name)) return "\"image_name\" must be a file name";
    journal.choices.bin_file_name = *name;
  }
  const auto restart = text_field(header, "restart", 16, error);
  if (!restart) return error;
  // Only the three words are accepted; "none" leaves both restart boxes clear.
  if (*restart == "reset") journal.choices.hardware_reset = 1;
  else if (*restart == "reboot") journal.choices.hardware_reboot = 1;
  else if (*restart != "none") return "\"restart\" must be none, reset or reboot";
  const auto cameras = header.find("cameras");
  // A camera's position in this array is the number its later records use.
  if (cameras == header.end() || !cameras->is_array() || cameras->empty() || cameras->size() > 256)
    return "\"cameras\" must be an array of 1 to 256 cameras";
  for (std::size_t i = 0; i < cameras->size(); ++i) {
    const json& entry = (*cameras)[i];
    const std::string where = "cameras[" + std::to_string(i) + "]: ";
    if (!entry.is_object()) return where + "must be an object";
    JournalCamera camera;
    const auto ip = text_field(entry, "ip", 15, error);
    if (!ip || !net::is_ipv4_text(*ip)) return where + (ip ? "\"ip\" is not a dotted IPv4 address" : error);
    const auto mac = text_field(entry, "mac", 64, error);
    // An empty MAC is accepted; any other MAC must match is_mac_text.
    if (!mac || !(mac->empty() || is_mac_text(*mac))) return where + (mac ? "\"mac\" is not like 00a1b2-c3d4e5" : error);
    const auto firmware = text_field(entry, "firmware", 255, error);
    if (!firmware) return where + error;
    camera.address = *ip;
    camera.mac = *mac;
    camera.firmware = *firmware;
    journal.cameras.push_back(std::move(camera));
  }
  return {};
}

std::string read_record(const json& record, Journal& journal) {
  if (!record.is_object()) return "must be an object";
  // A flash wait marker has no camera. "began" stores its time and reopens the wait, and "ended"
  // counts only when a nonzero begin time was stored.
  if (record.contains("flash_wait")) {
    const auto when = record.find("unix_ms");
    if (when == record.end() || !when->is_number_integer() || when->get<std::int64_t>() < 0)
      return "\"unix_ms\" must be a time in milliseconds";
    if (record["flash_wait"] == "began") {
      journal.flash_wait_began_unix_ms = when->get<std::int64_t>();
      journal.flash_wait_ended = false;
    } else if (record["flash_wait"] == "ended") {
      journal.flash_wait_ended = journal.flash_wait_began_unix_ms != 0;
    } else {
      return "\"flash_wait\" must be \"began\" or \"ended\"";
    }
    return {};
  }
  const auto camera = record.find("camera");
  // The camera number must index the cameras the header line already filled.
  if (camera == record.end() || !camera->is_number_unsigned() || camera->get<std::uint64_t>() >= journal.cameras.size())
    return "\"camera\" must be the number of a camera of the first line";
  JournalCamera& entry = journal.cameras[camera->get<std::size_t>()];
  if (record.contains("restart")) {
    const json& restart = record["restart"];
    // the last word on a request stands, but once answered a camera stays restarted
    if (restart == "sent") entry.restarted = true;
    else if (restart == "requested" || restart == "no_answer") entry.restart_unconfirmed = !entry.restarted;
    else if (restart == "failed") entry.restart_unconfirmed = false;
    else return "\"restart\" must be \"requested\", \"sent\", \"no_answer\" or \"failed\"";
    // "requested" then "no_answer" leaves the camera unconfirmed; a "sent" after either marks it
    // restarted and clears that; a later "failed" or "requested" can't undo "sent".
    if (entry.restarted) entry.restart_unconfirmed = false;
    return {};
  }
  if (record.contains("verification")) {
    if (!record["verification"].is_string()) return "\"verification\" must be a string";
    // Any string counts as verified; the outcome word itself is not checked.
    entry.verified = true;
    return {};
  }
  std::string error;
  const auto file = text_field(record, "file", 8, error);
  if (!file) return error;
  const auto slot = slot_named(*file);
  // A file record must name a file ticked in the header.
  if (!slot || check_value(journal.choices, *slot) != 1) return "\"file\" must be one of the files of the first line";
  const auto result = record.find("result");
  // Result codes 0 to 7 are accepted; only 0 marks the camera and file pair taken.
  if (result == record.end() || !result->is_number_integer() || result->get<std::int64_t>() < 0 ||
      result->get<std::int64_t>() > 7)
    return "\"result\" must be a result code from 0 to 7";
  // a pair once done stays done: a later failure of the same pair can't un-send the file
  if (result->get<int>() == 0) entry.taken[static_cast<std::size_t>(*slot)] = true;
  return {};
}

// One rule for the reader and the writer: a last line without its line feed counts when it is a
// whole JSON value (its write ended just before the line feed), else it was cut short.
bool whole_value(std::string_view line) {
  // Length is checked before depth and depth before parsing, so an oversized or deeply nested line
  // never reaches the parser.
  return line.size() <= kMaxLineBytes && depth_of(line) <= kMaxDepth && json::accept(line);
}

// Ours (root counts as ours) and not writable by group or others: a journal names files to send
// and where to send them with the camera credentials.
std::string untrusted(int fd, const std::filesystem::path& file) {
  struct stat status {};
  // fstat on the opened descriptor checks the file that will be read, whatever the path names
  // afterwards.
  if (::fstat(fd, &status) != 0) return "can't read " + file.string() + ": " + std::strerror(errno);
  if (!S_ISREG(status.st_mode)) return file.string() + " is not a file";
  if (status.st_uid != ::geteuid() && status.st_uid != 0)
    return file.string() + " belongs to another user (uid " + std::to_string(status.st_uid) + ")";
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return file.string() + " is writable by group or others";
  return {};
}

// Held for the life of the descriptor: a second run on the same journal is refused.
bool lock_journal(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

std::string line_text(const std::vector<Target>& targets, std::size_t camera, json fields) {
  const Target& target = targets[camera];
  // A target carried over from a journal keeps its number in that journal's first line, so a
  // resumed run's records still index the cameras read_record checks against; a new run's target
  // uses its plan position.
  json line = {{"camera", target.journal_camera >= 0 ? static_cast<std::size_t>(target.journal_camera) : camera},
               {"mac", target.mac},
               {"ip", target.address.str()}};
  line.update(fields);
  // The replace handler turns invalid UTF-8 in a field into a replacement character rather than
  // making dump throw.
  return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}
}  // namespace

JournalParse parse_journal(std::string_view text) {
  Journal journal;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    ++number;
    const std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    const std::string_view line = text.substr(start, last ? std::string_view::npos : end - start);
    start = last ? text.size() : end + 1;
    const auto fail = [&](const std::string& why) { return JournalParse{std::nullopt, "line " + std::to_string(number) + ": " + why}; };
    json value = json::value_t::discarded;
    if (whole_value(line)) value = json::parse(line, nullptr, false);
    if (value.is_discarded()) {
      // a record whose write a crash cut short: its pair counts as not done
      if (last && number > 1) {
        journal.warnings.push_back("line " + std::to_string(number) + " was cut short and is left out");
        break;
      }
      return fail(line.size() > kMaxLineBytes ? "longer than 256 KiB" : "not a JSON object");
    }
    const std::string error = number == 1 ? read_header(value, journal) : read_record(value, journal);
    if (!error.empty()) return fail(error);
  }
  // Empty text has no header.
  if (number == 0) return {std::nullopt, "the journal is empty"};
  return {std::move(journal), {}};
}

// A camera is unfinished while any ticked file lacks a result 0 record, or while a restart is
// asked for and no "sent" record was read.
bool unfinished(const Journal& journal, const JournalCamera& camera) {
  for (const FileSlotInfo& file : kFileSlots)
    if (check_value(journal.choices, file.slot) == 1 && !camera.taken[slot_index(file.slot)]) return true;
  return restart_kind_of(journal.choices) != RestartKind::None && !camera.restarted;
}

std::string journal_file_name(const std::tm& local_time) {
  char name[64];
  // Local time gives FWUpload_YYYYMMDD_HHMMSS.journal, which fits the 64-byte buffer.
  std::snprintf(name, sizeof name, "FWUpload_%04d%02d%02d_%02d%02d%02d.journal", local_time.tm_year + 1900,
                local_time.tm_mon + 1, local_time.tm_mday, local_time.tm_hour, local_time.tm_min, local_time.tm_sec);
  return name;
}

JournalFile::JournalFile(int fd, std::filesystem::path path, const JobPlan& plan)
    : fd_(fd), path_(std::move(path)), targets_(plan.targets) {}

JournalFile::JournalFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

JournalFile::~JournalFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<JournalFile> JournalFile::create(const std::filesystem::path& folder, const JobPlan& plan,
                                                 std::string& error) {
  std::error_code ignored;
  // An empty folder means the current directory; if that can't be read, the error goes to ignored
  // and the name is relative.
  const std::filesystem::path where = folder.empty() ? std::filesystem::current_path(ignored) : folder;
  const std::time_t now = std::time(nullptr);
  std::tm local_time{};
  localtime_r(&now, &local_time);
  std::filesystem::path path = where / journal_file_name(local_time);
  int fd = -1;
  // two runs in one second keep two journals
  for (int copy = 1; copy <= 100 && fd < 0; ++copy) {
    if (copy > 1) {
      path = where / journal_file_name(local_time);
      path.replace_extension("");
      // The second try is FWUpload_YYYYMMDD_HHMMSS_2.journal, then _3, up to _100.
      path += "_" + std::to_string(copy) + ".journal";
    }
    // O_EXCL never reuses an existing file and O_NOFOLLOW refuses a symlink in its place; mode
    // 0600 meets the owner and mode rule untrusted applies on resume. Any error other than EEXIST
    // ends the search.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = "can't create " + path.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  lock_journal(fd);  // new and ours alone: nobody else can hold it yet
  json files = json::object();
  json checks = json::object();
  for (const Pass& pass : passes_of(plan.choices)) {
    if (!pass.ticked) continue;
    // Paths are stored absolute, so a resume from another working directory opens the same files.
    files[slot_name(pass.slot)] = path_value(std::filesystem::absolute(pass.path, ignored).string());
    const auto& start = plan.files[slot_index(pass.slot)];
    // A check is written only for a file read at Start; an unreadable file has a path but no
    // check.
    if (start && start->readable)
      checks[slot_name(pass.slot)] = {{"size", start->identity.size}, {"sha256", hex_text(start->sha256)}};
  }
  json cameras = json::array();
  for (const Target& target : plan.targets)
    cameras.push_back({{"ip", target.address.str()}, {"mac", target.mac}, {"firmware", target.firmware}});
  json header = {{"journal", kMagic}, {"version", kVersion}, {"files", files}, {"checks", checks},
                 {"restart", restart_name(plan.choices)}, {"cameras", cameras}};
  // Written under the same condition read_header requires it, an image that is ticked.
  if (plan.choices.select_bin == 1) header["image_name"] = path_value(plan.choices.bin_file_name);
  std::unique_ptr<JournalFile> journal(new JournalFile(fd, path, plan));
  // a journal that can't take its records would let the run go on unrecorded: no run then
  errno = 0;
  const std::string plan_line = header.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  // The header's byte count lets remove_if_unused tell a journal that never got a record.
  journal->plan_bytes_ = plan_line.size();
  // Room is reserved before the header is written; if either fails, the new file is unlinked, and
  // an errno still 0 is reported as ENOSPC.
  if (!journal->reserve_for(plan.targets.size(), error) || !journal->write_line(plan_line)) {
    if (error.empty()) error = "can't write " + path.string() + ": " + std::strerror(errno != 0 ? errno : ENOSPC);
    ::unlink(path.c_str());
    return nullptr;
  }
  return journal;
}

std::unique_ptr<JournalFile> JournalFile::open_for_resume(const std::filesystem::path& file, std::string& text,
                                                          std::string& error) {
  // O_RDWR because a resume appends to this same file; O_NOFOLLOW refuses a symlink.
  const int fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = "can't open it: " + std::string(std::strerror(errno));
    return nullptr;
  }
  // Owned from here on, so every early return closes the descriptor through the destructor.
  std::unique_ptr<JournalFile> journal(new JournalFile(fd, file));
  if (const std::string why = untrusted(fd, file); !why.empty()) {
    error = why + ": it is not used";
    return nullptr;
  }
  // Non-blocking: a journal held by another run fails at once instead of waiting.
  if (!lock_journal(fd)) {
    error = "another run is using this journal";
    return nullptr;
  }
  text.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      error = "can't read it: " + std::string(std::strerror(errno));
      return nullptr;
    }
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
    // The cap is checked after each read, so up to one 64 KiB buffer past 64 MiB is read before
    // the refusal.
    if (text.size() > kMaxJournalBytes) {
      error = "larger than 64 MiB";
      return nullptr;
    }
  }
  return journal;
}

bool JournalFile::continue_with(const JobPlan& plan, std::string& error) {
  // The resumed plan's targets replace the empty list the resume constructor left.
  targets_ = plan.targets;
  // new records start on a line of their own; a last line is kept or cut by the reader's rule
  const off_t size = ::lseek(fd_, 0, SEEK_END);
  off_t keep = size;
  char byte = '\n';
  while (keep > 0 && ::pread(fd_, &byte, 1, keep - 1) == 1 && byte != '\n') --keep;
  if (keep != size) {
    std::string tail(static_cast<std::size_t>(size - keep), '\0');
    const bool read = ::pread(fd_, tail.data(), tail.size(), keep) == static_cast<ssize_t>(tail.size());
    if (read && whole_value(tail)) {
      ::lseek(fd_, 0, SEEK_END);
      write_line("\n");
    } else if (::ftruncate(fd_, keep) != 0) {
      error = "can't write " + path_.string() + ": " + std::strerror(errno);
      return false;
    }
  }
  ::lseek(fd_, 0, SEEK_END);
  return true;
}

bool JournalFile::write_line(const std::string& line) {
  // the run goes on (the cameras are mid-update); a resume would only send a file once more
  if (write_all(fd_, line) && ::fsync(fd_) == 0) return true;
  // Only the first failure is logged; later ones return false quietly.
  if (!failed_) {
    failed_ = true;
    Diagnostics::write("Journal: can't write " + path_.string() + ": " + std::strerror(errno) + "\n");
  }
  return false;
}

bool JournalFile::remove_if_unused() {
  struct stat status {};
  // Removes the journal only while its size still equals the header line, so no record was
  // appended. plan_bytes_ is set only by create, and a zero value removes nothing.
  if (plan_bytes_ == 0 || ::fstat(fd_, &status) != 0 || static_cast<std::uint64_t>(status.st_size) != plan_bytes_)
    return false;
  return ::unlink(path_.c_str()) == 0;
}

bool JournalFile::reserve_for(std::size_t cameras, std::string& error) {
  // a record per file and restart of each camera, and a few more
  const off_t bytes = static_cast<off_t>(8192 + cameras * 8 * 320);
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  // FALLOC_FL_KEEP_SIZE allocates blocks without growing the file, so its size still counts
  // written lines only, which remove_if_unused relies on.
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, end < 0 ? 0 : end, bytes) == 0) return true;
  int error_number = errno;
  if (error_number == EOPNOTSUPP || error_number == ENOSYS) {
    // where the kernel keeps no room, what is free now must do
    struct statvfs disk {};
    if (::fstatvfs(fd_, &disk) != 0) error_number = errno;
    else if (static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize >= static_cast<std::uint64_t>(bytes)) return true;
    else error_number = ENOSPC;
  }
  error = "no room for " + std::to_string(bytes) + " bytes of the journal at " + path_.string() + ": " +
          std::strerror(error_number);
  return false;
}

void JournalFile::file_ended(std::size_t camera, FileSlot slot, std::int32_t code) {
  // Written for every result, not only success; the reader marks the pair taken only on 0.
  write_line(line_text(targets_, camera, {{"file", slot_name(slot)}, {"result", code}}));
}

void JournalFile::restart_requested(std::size_t camera) {
  // Read back as unconfirmed until a "sent" record follows for the same camera.
  write_line(line_text(targets_, camera, {{"restart", "requested"}}));
}

void JournalFile::restart_ended(std::size_t camera, const RestartOutcome& outcome) {
  // a refused or unreachable restart is left for a resume to send again
  if (outcome.result == 0) {
    write_line(line_text(targets_, camera, {{"restart", "sent"}}));
  } else if (outcome.request_sent && !outcome.answered) {
    write_line(line_text(targets_, camera, {{"restart", "no_answer"}, {"result", outcome.result}}));
  } else {
    json fields = {{"restart", "failed"}, {"result", outcome.result}};
    // The HTTP status is added only when the camera answered with one.
    if (outcome.http_status != 0) fields["http_status"] = outcome.http_status;
    write_line(line_text(targets_, camera, fields));
  }
}

void JournalFile::verified(std::size_t camera, const VerifyResult& result) {
  // The reader marks the camera verified whatever the outcome word; "before" and "after" are not
  // read back.
  write_line(line_text(targets_, camera,
                       {{"verification", verification_name(result.outcome)}, {"before", result.before},
                        {"after", result.after}}));
}

void JournalFile::flash_wait(bool began, std::int64_t unix_ms) {
  // No camera fields, so line_text isn't used.
  json line = {{"flash_wait", began ? "began" : "ended"}, {"unix_ms", unix_ms}};
  write_line(line.dump() + "\n");
}

}  // namespace brenvik::update
