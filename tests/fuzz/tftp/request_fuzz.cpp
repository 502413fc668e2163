// The request handler and the loop's routing on arbitrary datagrams from a few clients, with the
// clock moved between them. Nothing goes on the network: sends are checked and dropped.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tftp/server.h"

using namespace brenvik::tftp;

namespace {

const std::filesystem::path& root() {
  static const std::filesystem::path folder = [] {
    char pattern[] = "/tmp/brenvik-tftp-fuzz-XXXXXX";
    const std::filesystem::path made = ::mkdtemp(pattern);
    std::filesystem::create_directory(made / "sub");
    const auto write = [&](const char* name, std::size_t size) {
      std::string content(size, 'x');
      std::FILE* file = std::fopen((made / name).c_str(), "wb");
      std::fwrite(content.data(), 1, content.size(), file);
      std::fclose(file);
    };
    write("f", 700);
    write("e", 0);
    write("sub/b", 4096);
    write("w", 10);
    write("big", 5000);  // ten blocks of 512: room for windows
    return made;
  }();
  return folder;
}

sockaddr_in client_address(std::uint8_t control) {
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7f000001);
  from.sin_port = htons(static_cast<std::uint16_t>(40000 + (control & 3)));
  return from;
}

}  // namespace

// Input: records of [control byte][length byte][length bytes of datagram]. The control byte's low
// two bits pick one of four client ports; bit 2 moves the clock 1 s and runs the expiry walk
// before the datagram; bit 3 picks a second listening slot. A length byte of 254 stands for a DATA
// of a whole 512-byte block whose number is the next two bytes, so that uploads run in windows.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ServerSettings settings;
  settings.homes = {{"", root().string() + "/"}};
  settings.create_allowed = false;  // writes only replace the files that exist, so the folder stays small
  settings.max_block_size = 1024;
  settings.max_window_size = 8;
  std::int64_t clock = 1'700'000'000;
  ServerLog log([](std::string_view) {});
  const std::size_t limit = settings.max_block_size + 4u;
  Server server(log, ServerOptions{[&] { return clock; }, 0,
                                   [&](std::uint16_t from_port, const void* bytes, std::size_t length, const sockaddr_in&) -> long {
                                     // a listening port (the default, no sockets bound), or a transfer's own
                                     if ((from_port != kTftpPort && from_port < kFirstOwnPort) || length < 2 || length > limit)
                                       std::abort();
                                     volatile std::uint8_t sum = 0;  // the whole packet must be readable
                                     for (std::size_t i = 0; i < length; ++i) sum += static_cast<const std::uint8_t*>(bytes)[i];
                                     return static_cast<long>(length);
                                   }});
  server.use_settings(settings);
  if (!server.allocate_receive_buffer()) return 0;

  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::uint8_t control = data[at];
    std::size_t length = data[at + 1];
    at += 2;
    if (length == 254 && at + 2 <= size) {
      std::uint8_t* buffer = server.receive_buffer();
      buffer[0] = 0;
      buffer[1] = 3;
      buffer[2] = data[at];
      buffer[3] = data[at + 1];
      std::memset(buffer + 4, 'd', 512);
      buffer[516] = 0;
      at += 2;
      server.handle_datagram((control & 8) ? 1 : 0, 516, client_address(control));
      continue;
    }
    // a long length byte stretches the datagram to the rest of the input
    if (length == 255) length = size - at;
    length = std::min({length, size - at, server.receive_capacity()});
    if (control & 4) {
      clock += 1 + (control >> 4);
      server.expiry_walk();
    }
    std::memcpy(server.receive_buffer(), data + at, length);
    server.receive_buffer()[length] = 0;  // as a receive leaves it
    at += length;
    server.handle_datagram((control & 8) ? 1 : 0, static_cast<int>(length), client_address(control));
  }
  // let every transfer time out, so each path to its end runs
  for (int i = 0; i < 6; ++i) {
    clock += 300;
    server.expiry_walk();
  }
  if (server.transfer_count() != 0) std::abort();
  return 0;
}
