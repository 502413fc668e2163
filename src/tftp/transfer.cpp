#include "tftp/transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "tftp/paths.h"
#include "tftp/window.h"

namespace brenvik::tftp {

namespace {

std::uint16_t read16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]); }

void write16(std::uint8_t* bytes, std::uint16_t value) {
  bytes[0] = static_cast<std::uint8_t>(value >> 8);
  bytes[1] = static_cast<std::uint8_t>(value);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if ((x >= 'a' && x <= 'z' ? x - 32 : x) != (y >= 'a' && y <= 'z' ? y - 32 : y)) return false;
  }
  return true;
}

// A zero-ended text starting at cursor, never read past end.
std::string_view text_at(const char* cursor, const char* end) {
  if (cursor >= end) return {};
  return std::string_view(cursor, ::strnlen(cursor, static_cast<std::size_t>(end - cursor)));
}

struct OptionPair {
  std::string_view name;
  std::string_view value;
};

// The option name/value texts after the mode; an empty name ends them.
std::vector<OptionPair> option_pairs(const char* cursor, const char* end) {
  std::vector<OptionPair> pairs;
  while (cursor < end) {
    const std::string_view name = text_at(cursor, end);
    if (name.empty()) break;
    cursor += name.size() + 1;
    const std::string_view value = text_at(cursor, end);
    cursor += value.size() + 1;
    pairs.push_back({name, value});
  }
  return pairs;
}

std::uint32_t negotiated_block_size(std::string_view value, std::uint32_t max_block_size) {
  const auto number = static_cast<std::uint32_t>(decimal_value(value));
  return std::clamp(number, kMinBlockSize, max_block_size);
}

// The window granted for an asked one; 0 for a value outside 1..65535, which is no window at all.
std::uint16_t negotiated_window(std::string_view value, std::uint32_t max_window_size) {
  const std::int64_t asked = decimal_value(value);
  if (asked < 1 || asked > 65535) return 0;
  return static_cast<std::uint16_t>(std::min<std::int64_t>(asked, max_window_size));
}

// the stdio buffer of a transfer's file at most, unless two blocks need more
constexpr std::size_t kMostFileBuffer = 256u << 10;

bool is_text_mode(std::string_view mode) { return equal_ignoring_case(mode, "netascii") || equal_ignoring_case(mode, "ascii"); }

long send_packet(TransferContext& context, Transfer& transfer, const void* data, std::size_t size) {
  return context.send(transfer, data, size);
}


// Opens an existing regular file for reading; nullptr with errno set otherwise.
FileHandle open_for_reading(const NameMapping& mapping, const char* stdio_mode) {
  const int fd = open_beneath(mapping.folder, mapping.relative, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat status {};
  // only regular files: a FIFO or device would stall the one server thread
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    errno = EACCES;
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, stdio_mode);
  if (!file) ::close(fd);
  return FileHandle(file);
}

// The upload goes to a private file beside the name, which it takes once whole (see UploadFile).
// private: the file is the user's alone (0600), whatever the umask, for a camera's configuration
FileHandle open_for_writing(TransferContext& context, Transfer& transfer, const NameMapping& mapping,
                            const char* stdio_mode, bool private_file) {
  transfer.upload = UploadFile::create(mapping.folder, mapping.relative, private_file, context.quota);
  if (!transfer.upload) return nullptr;
  const int fd = transfer.upload->release_descriptor();
  std::FILE* file = ::fdopen(fd, stdio_mode);
  if (!file) ::close(fd);
  return FileHandle(file);
}

// Fills a block buffer with DATA block `number` from the file; false on a read error.
bool fill_block(Transfer& transfer, std::uint8_t* buffer, std::uint16_t number, std::uint16_t& length) {
  write16(buffer, kData);
  write16(buffer + 2, number);
  const std::size_t read = std::fread(buffer + 4, 1, transfer.block_size, transfer.file.get());
  length = static_cast<std::uint16_t>(read);
  return !std::ferror(transfer.file.get());
}

int send_block_from(TransferContext& context, Transfer& transfer, std::uint8_t* current, std::uint16_t current_length,
                    std::uint8_t* other, std::uint16_t& other_length) {
  if (send_packet(context, transfer, current, current_length + 4u) < 0) return failed_send(context, transfer);
  std::memcpy(transfer.outgoing.bytes.data(), current, 4);
  // the other buffer holds the block just acknowledged: read the next one ahead into it
  if (transfer.file && static_cast<std::uint16_t>(read16(other + 2) + 1) == transfer.block_number) {
    errno = 0;
    if (!fill_block(transfer, other, static_cast<std::uint16_t>(transfer.block_number + 1), other_length)) {
      const int error = errno != 0 ? errno : EIO;
      send_error(context, transfer, 4, std::strerror(error));
      return error;
    }
    if (other_length < transfer.block_size) transfer.file.reset();
  }
  return 0;
}

}  // namespace

int failed_send(TransferContext& context, Transfer& transfer) {
  const int error = errno != 0 ? errno : EIO;
  transfer.outgoing.set_text("Communication Error");
  log_client(context, transfer);
  end_transfer(transfer);
  return error;
}

int send_ack(TransferContext& context, Transfer& transfer) {
  if (send_packet(context, transfer, transfer.outgoing.bytes.data(), 4) < 0) return failed_send(context, transfer);
  transfer.last_sent_length = 4;
  return 0;
}

void finish_read(TransferContext& context, Transfer& transfer) {
  context.log.message("Client " + transfer.client_key + " " + transfer.file_path + ", " +
                      std::to_string(static_cast<std::int32_t>(transfer.block_count)) + " Blocks Served");
  end_transfer(transfer);
}

std::string_view archive_name_of(const std::filesystem::path& file, const ArchiveRule& rule) {
  namespace fs = std::filesystem;
  std::error_code error;
  // "./tmp_import_gz", an alias or a symlinked folder that leads to the same folder, in any case
  const std::string_view by_name = app::archive_name_matching(file.filename().string());
  if (!by_name.empty() && fs::equivalent(file.parent_path(), rule.directory, error)) return by_name;
  for (const std::string_view name : {std::string_view(app::kImportArchive), std::string_view(app::kExportArchive)}) {
    // a link to the archive under another name
    if (fs::equivalent(file, rule.directory / name, error)) return name;
  }
  return {};
}

std::string_view requested_archive(std::string_view requested) {
  std::string name(requested);
  std::replace(name.begin(), name.end(), '\\', '/');
  std::string_view rest = name;
  for (;;) {
    if (rest.starts_with("/")) {
      rest.remove_prefix(1);
    } else if (rest.starts_with("./")) {
      rest.remove_prefix(2);
    } else {
      break;
    }
  }
  return app::archive_name_matching(rest);
}

void OutgoingPacket::set_header(std::uint16_t opcode, std::uint16_t second) {
  write16(bytes.data(), opcode);
  write16(bytes.data() + 2, second);
}

void OutgoingPacket::set_text(std::string_view text) {
  const std::size_t length = std::min(text.size(), kMessageTextSize - 1);
  std::memcpy(bytes.data() + 4, text.data(), length);
  bytes[4 + length] = 0;
}

void end_transfer(Transfer& transfer) {
  transfer.file.reset();
  transfer.upload.reset();  // an upload that did not complete leaves nothing
  transfer.file.get_deleter().buffer.reset();  // an ended record waits out its time without it
  transfer.buffer_a.reset();
  transfer.buffer_b.reset();
  transfer.retry_count = kEnded;
}

void log_client(TransferContext& context, const Transfer& transfer) {
  context.log.client_message(transfer.client, transfer.file_path, transfer.outgoing.text());
}

void send_error(TransferContext& context, Transfer& transfer, std::uint16_t code, std::string_view text) {
  transfer.outgoing.set_header(kError, code);
  transfer.outgoing.set_text(text);
  const std::size_t length = 4 + std::strlen(transfer.outgoing.text()) + 1;
  send_packet(context, transfer, transfer.outgoing.bytes.data(), length);  // a lost ERROR is not noticed
  log_client(context, transfer);
  end_transfer(transfer);
}

namespace {

// What a request asks for: its options, where its name leads, the archive it names (empty: none).
struct Request {
  std::vector<OptionPair> options;
  NameMapping mapping;
  std::string_view archive;  // one of the archive names
  bool text_mode = false;
  bool is_read = false;
};

std::vector<OptionPair>::const_iterator option_named(const std::vector<OptionPair>& options, std::string_view wanted) {
  return std::find_if(options.begin(), options.end(),
                      [wanted](const OptionPair& pair) { return equal_ignoring_case(pair.name, wanted); });
}

// The request's name, mode and options, the file they map to and the archive rule; false once an
// error has been sent.
bool read_request(TransferContext& context, Transfer& transfer, Request& request) {
  const ServerSettings& settings = context.settings;
  const std::uint8_t* datagram = context.received;
  transfer.request_kind = static_cast<std::uint8_t>(read16(datagram));

  // the last byte counts as a zero, so every text ends inside the datagram
  const char* const begin = reinterpret_cast<const char*>(datagram);
  const char* const end = begin + transfer.received_length - 1;
  const std::string_view name = text_at(begin + 2, end);
  const char* const mode_start = begin + 2 + name.size() + 1;
  const std::string_view mode = text_at(mode_start, end);
  if (name.empty() || name.size() > kMaxRequestName) {
    send_error(context, transfer, 0, "Malformed Request, Invalid/Missing Filename");
    return false;
  }
  if (mode.empty() || mode.size() > kMaxModeLength) {
    send_error(context, transfer, 0, "Malformed Request, Invalid/Missing Mode");
    return false;
  }
  request.options = option_pairs(mode_start + mode.size() + 1, end);

  // The archives are the program directory's, whatever the served folders are: a root elsewhere
  // must neither let them out of the rule nor hand the camera another folder's file.
  const std::string_view named_archive =
      context.archives != nullptr ? requested_archive(name) : std::string_view();
  NameMapping& mapping = request.mapping;
  if (!named_archive.empty()) {
    mapping.ok = true;
    mapping.folder = context.archives->directory.string();
    if (!mapping.folder.ends_with('/')) mapping.folder += '/';
    mapping.relative = named_archive;
  } else {
    mapping = map_requested_name(name, settings);
  }
  if (!mapping.ok) {
    send_error(context, transfer, mapping.error_code, mapping.error_text);
    return false;
  }
  transfer.file_path = mapping.file_path();
  request.text_mode = is_text_mode(mode);  // the C library's text mode: no change on this system
  request.is_read = transfer.request_kind == kRrq;
  const bool is_read = request.is_read;
  std::string_view& archive = request.archive;
  if (context.archives != nullptr && context.archives->access != nullptr) {
    archive = !named_archive.empty() ? named_archive : archive_name_of(transfer.file_path, *context.archives);
    // a camera's whole configuration, its credentials included: only its own session's camera
    if (!archive.empty() && !context.archives->access->permits(archive, !is_read, transfer.client.sin_addr)) {
      send_error(context, transfer, 2, "Invalid Path or No Access");
      return false;
    }
    // one delivery a session: a host forging the camera's address can't open more
    if (!archive.empty()) {
      transfer.archive_session = context.archives->access->admit(archive, !is_read, transfer.client.sin_addr,
                                                                 context.repeated_archive_session);
      if (transfer.archive_session == 0) {
        send_error(context, transfer, 2, "The archive is already being delivered");
        return false;
      }
    }
  }
  return true;
}

// The file opened for reading, or for writing as the settings allow; false once an error has been sent.
bool open_file(TransferContext& context, Transfer& transfer, const Request& request) {
  const ServerSettings& settings = context.settings;
  if (request.is_read) {
    if (!settings.read_allowed) {
      send_error(context, transfer, 2, "GET Access Denied");
      return false;
    }
    const auto blksize = option_named(request.options, "blksize");
    if (blksize != request.options.end())
      transfer.block_size = negotiated_block_size(blksize->value, settings.max_block_size);
    transfer.file = open_for_reading(request.mapping, request.text_mode ? "r" : "rb");
    if (!transfer.file) {
      send_error(context, transfer, 1, "No Such File/No Access");
      return false;
    }
  } else {
    if (!settings.create_allowed && !settings.overwrite_allowed) {
      send_error(context, transfer, 2, "PUT Access Denied");
      return false;
    }
    const bool exists = static_cast<bool>(open_for_reading(request.mapping, "rb"));
    if (exists && !settings.overwrite_allowed) {
      send_error(context, transfer, 6, "File already exists");
      return false;
    }
    if (!exists && !settings.create_allowed) {
      send_error(context, transfer, 2, "Create File Access Denied");
      return false;
    }
    // each host leaves a bounded number of new files; the archives have their session's bound
    const bool counted = !exists && request.archive.empty() && context.quota != nullptr;
    if (counted && !context.quota->reserve_file(transfer.client.sin_addr, settings.max_files_per_client)) {
      send_error(context, transfer, 3, "Disk full or allocation exceeded");
      return false;
    }
    transfer.file = open_for_writing(context, transfer, request.mapping, request.text_mode ? "w" : "wb",
                                     !request.archive.empty());
    if (counted && transfer.upload) transfer.upload->count_for(transfer.client.sin_addr);
    if (!transfer.file) {
      if (counted && !transfer.upload) context.quota->forget_file(transfer.client.sin_addr);
      send_error(context, transfer, 1, "Invalid Path or No Access");
      return false;
    }
  }
  return true;
}

// Full buffering over several blocks: one read or write call for them, not one or two a block.
// Few enough that a failing write (a full disk) still ends an upload within a few blocks. An
// upload in windows writes a window at once: the buffer fills at the window's last block, whose
// ACK goes out first, so the write runs while the client sends the next window.
void give_file_buffer(const ServerSettings& settings, Transfer& transfer, const Request& request) {
  const auto blksize = option_named(request.options, "blksize");
  const std::size_t block = blksize != request.options.end()
                                ? negotiated_block_size(blksize->value, settings.max_block_size)
                                : transfer.block_size;
  const auto windowsize = option_named(request.options, "windowsize");
  const std::size_t window = !request.is_read && windowsize != request.options.end()
                                 ? negotiated_window(windowsize->value, settings.max_window_size)
                                 : 0;
  const std::size_t file_buffer_size =
      std::max<std::size_t>(2 * block, std::min<std::size_t>((window > 1 ? window : 8) * block, kMostFileBuffer));
  auto& file_buffer = transfer.file.get_deleter().buffer;
  file_buffer.reset(new (std::nothrow) char[file_buffer_size]);
  std::setvbuf(transfer.file.get(), file_buffer.get(), _IOFBF, file_buffer ? file_buffer_size : BUFSIZ);
}

// The OACK of the options granted, or ACK 0 for an upload without options; false once the
// transfer has ended.
bool answer_request(TransferContext& context, Transfer& transfer, const Request& request) {
  const ServerSettings& settings = context.settings;
  long sent = 0;
  const std::vector<OptionPair>& options = request.options;
  const bool is_read = request.is_read;
  if (!options.empty()) {
    auto& bytes = transfer.outgoing.bytes;
    transfer.outgoing.set_header(kOack, 0);
    std::size_t length = 2;
    const auto append = [&](std::string_view option_name, std::uint32_t value) {
      const std::string value_text = std::to_string(value);
      // repeated options must not run past the text area
      if (length + option_name.size() + value_text.size() + 2 > bytes.size()) return;
      std::memcpy(bytes.data() + length, option_name.data(), option_name.size());
      length += option_name.size();
      bytes[length++] = 0;
      std::memcpy(bytes.data() + length, value_text.data(), value_text.size());
      length += value_text.size();
      bytes[length++] = 0;
    };
    for (const OptionPair& option : options) {
      if (equal_ignoring_case(option.name, "blksize")) {
        transfer.block_size = negotiated_block_size(option.value, settings.max_block_size);
        append(option.name, transfer.block_size);
      } else if (equal_ignoring_case(option.name, "tsize")) {
        if (is_read) {
          std::FILE* file = transfer.file.get();
          if (std::fseek(file, 0, SEEK_END) != 0) {
            send_error(context, transfer, 2, "Invalid Path or No Access");
            return false;
          }
          const long size = std::ftell(file);
          if (size < 0 || size > INT32_MAX) {
            send_error(context, transfer, 2, "Invalid Path or No Access");
            return false;
          }
          transfer.transfer_size = static_cast<std::int32_t>(size);
        } else {
          transfer.transfer_size = 0;
        }
        append(option.name, static_cast<std::uint32_t>(transfer.transfer_size));
      } else if (equal_ignoring_case(option.name, "timeout")) {
        transfer.timeout = std::clamp<std::uint32_t>(static_cast<std::uint32_t>(decimal_value(option.value)), 1, 255);
        transfer.expiry_time = context.now() + transfer.timeout;
        append(option.name, transfer.timeout);
      } else if (equal_ignoring_case(option.name, "windowsize")) {
        // no window at all is left out of the OACK: lock step
        const std::uint16_t granted = negotiated_window(option.value, settings.max_window_size);
        if (granted == 0) continue;
        transfer.window_size = granted;
        transfer.window_option = true;
        append(option.name, transfer.window_size);
      }
    }
    if (length < bytes.size()) bytes[length] = 0;  // ends the text area as a message text
    sent = send_packet(context, transfer, bytes.data(), length);
    transfer.last_sent_length = static_cast<std::int32_t>(length);
  } else if (!is_read) {
    transfer.outgoing.set_header(kAck, 0);
    sent = send_packet(context, transfer, transfer.outgoing.bytes.data(), 4);
    transfer.last_sent_length = 4;
  }
  if (sent < 0) {
    failed_send(context, transfer);
    return false;
  }
  return true;
}

// A lock-step read's first two blocks, and the first sent unless an OACK awaits its ACK.
int start_lockstep_read(TransferContext& context, Transfer& transfer) {
  const std::size_t buffer_size = transfer.block_size + 4u;
  transfer.buffer_a.reset(new (std::nothrow) std::uint8_t[buffer_size]());
  transfer.buffer_b.reset(new (std::nothrow) std::uint8_t[buffer_size]());
  if (!transfer.buffer_a || !transfer.buffer_b) {
    transfer.outgoing.set_text("Memory Error");
    log_client(context, transfer);
    end_transfer(transfer);
    return 1;
  }
  std::FILE* file = transfer.file.get();
  const long position = std::ftell(file);
  if (position < 0 || (position != 0 && std::fseek(file, 0, SEEK_SET) != 0)) {
    send_error(context, transfer, 4, "Invalid Path or No Access");
    return 1;
  }
  if (!fill_block(transfer, transfer.buffer_a.get(), 1, transfer.length_a)) {
    send_error(context, transfer, 4, "Invalid Path or No Access");
    return 1;
  }
  if (transfer.length_a == transfer.block_size) {
    if (!fill_block(transfer, transfer.buffer_b.get(), 2, transfer.length_b)) {
      send_error(context, transfer, 4, "Invalid Path or No Access");
      return 1;
    }
    if (transfer.length_b < transfer.block_size) transfer.file.reset();
  } else {
    transfer.file.reset();
  }
  if (transfer.last_sent_length != 0) return 0;
  transfer.block_number = 1;
  return send_next_block(context, transfer);
}

}  // namespace

int handle_request(TransferContext& context, Transfer& transfer) {
  if (!context.settings.client_permitted(transfer.client.sin_addr)) {
    send_error(context, transfer, 2, "Access Denied");
    return 1;
  }
  transfer.block_number = 0;
  transfer.block_size = kMinBlockSize;
  transfer.timeout = context.settings.default_timeout;
  transfer.expiry_time = context.now() + transfer.timeout;
  Request request;
  if (!read_request(context, transfer, request) || !open_file(context, transfer, request)) return 1;
  give_file_buffer(context.settings, transfer, request);
  if (!answer_request(context, transfer, request)) return 1;
  if (!request.is_read) return 0;
  // a window reads its blocks where they lie (a lost one is read again): one packet buffer, and
  // the file stays open to the end; the OACK awaits ACK 0
  if (transfer.window_size > 1) return prepare_window(context, transfer);
  return start_lockstep_read(context, transfer);
}

int send_next_block(TransferContext& context, Transfer& transfer, bool retransmission) {
  if (transfer.window_size > 1) return send_window(context, transfer, retransmission);
  transfer.expiry_time = context.now() + transfer.timeout;
  std::uint8_t* a = transfer.buffer_a.get();
  std::uint8_t* b = transfer.buffer_b.get();
  if (!a || !b) return EINVAL;  // an ended transfer has nothing to send
  if (read16(a + 2) == transfer.block_number)
    return send_block_from(context, transfer, a, transfer.length_a, b, transfer.length_b);
  if (read16(b + 2) == transfer.block_number)
    return send_block_from(context, transfer, b, transfer.length_b, a, transfer.length_a);
  finish_read(context, transfer);
  return 0;
}

int accept_block(TransferContext& context, Transfer& transfer, bool acknowledge_middle) {
  transfer.expiry_time = context.now() + transfer.timeout;
  // the camera's delivery has begun: from here on no later request of the archive takes its place
  if (transfer.block_count == 1 && transfer.archive_session != 0 && context.archives != nullptr &&
      context.archives->access != nullptr)
    context.archives->access->first_data_arrived(transfer.archive_session);
  const bool last = static_cast<std::uint16_t>(transfer.received_length) < transfer.block_size + 4;
  const std::uint64_t data_bytes = transfer.received_length > 4 ? static_cast<std::uint64_t>(transfer.received_length - 4) : 0;
  // Any host may write: an upload stops at the size limit, and a full block 65535 would need a
  // block 65536 that the 16-bit number can't carry (a wrap would write over nothing but go on).
  // Nor may many files fill the disk: the served folders' files together stop at max_root_mib
  // (the upload's file takes its bytes from the quota).
  if (transfer.bytes_received + data_bytes > context.settings.max_upload_bytes() || (!last && transfer.block_number == 0xffff) ||
      !transfer.upload || !transfer.upload->take(data_bytes, context.settings.max_root_bytes())) {
    // what was written is no file anybody asked for: gone before the client hears of it
    transfer.file.reset();
    transfer.upload.reset();
    send_error(context, transfer, 3, "Disk full or allocation exceeded");
    return 1;
  }
  transfer.bytes_received += data_bytes;
  // A middle block is acknowledged first, so the client sends the next one while this one is
  // written; a write that then fails answers the next block with ERROR 3, so the upload still
  // fails. The last block is acknowledged only once the file is written and closed: a client that
  // sees the final ACK may tell others the file is there, and they read it at once.
  if (!last && acknowledge_middle) {
    if (const int error = send_ack(context, transfer); error != 0) return error;
  }
  if (transfer.received_length > 4) {
    const auto size = static_cast<std::size_t>(transfer.received_length - 4);
    if (!transfer.file || std::fwrite(context.received + 4, 1, size, transfer.file.get()) != size) {
      send_error(context, transfer, 3, "Disk full or allocation exceeded");
      return 1;
    }
  }
  if (!last) return 0;
  // a late write error must not read as success
  std::FILE* file = transfer.file.release();
  if (!file || std::fclose(file) != 0) {
    send_error(context, transfer, 3, "Disk full or allocation exceeded");
    return 1;
  }
  // an archive takes its name only for its session's own write: not one a newer write superseded,
  // nor one that outlived its session, while its last block was on the way
  if (transfer.archive_session != 0 && context.archives != nullptr && context.archives->access != nullptr) {
    if (const std::string_view ended = context.archives->access->end_text(transfer.archive_session); !ended.empty()) {
      send_error(context, transfer, 2, ended);
      return 1;
    }
  }
  // only now does the name lead to the new file: until here it kept what it had
  if (!transfer.upload->commit(context.settings.overwrite_allowed)) {
    if (errno == EEXIST)
      send_error(context, transfer, 6, "File already exists");
    else
      send_error(context, transfer, 3, "Disk full or allocation exceeded");
    return 1;
  }
  transfer.upload.reset();
  // whole and closed before its final ACK: the session may place it once the camera says "OK"
  if (transfer.archive_session != 0 && context.archives != nullptr && context.archives->access != nullptr)
    context.archives->access->export_completed(transfer.archive_session);
  if (const int error = send_ack(context, transfer); error != 0) return error;
  context.log.message("Client " + transfer.client_key + " " + transfer.file_path + ", " +
                      std::to_string(transfer.block_count) + " Blocks Received");
  end_transfer(transfer);
  transfer.completed = true;
  // stay known a while longer, so that a repeated last block is answered, not refused
  transfer.expiry_time = context.now() + 2 * transfer.timeout;
  return 0;
}

}  // namespace brenvik::tftp
