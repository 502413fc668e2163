#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brenvik {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 over bytes given in pieces (OpenSSL's libcrypto).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void add(const void* bytes, std::size_t count);
  Sha256Digest finish();

 private:
  void* context_ = nullptr;  // EVP_MD_CTX
};

// Lower-case hex, 64 characters.
std::string hex_text(const Sha256Digest& digest);

// What tells one file from another at a path, and what changes when it is written.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  uid_t owner = 0;
  mode_t mode = 0;
  timespec changed{};   // st_ctim: any write or change of its record moves it
  timespec modified{};  // st_mtim
};
FileIdentity identity_of(const struct stat& status);
// Same file, same size, and neither its contents nor its record touched since.
bool untouched(const FileIdentity& then, const FileIdentity& now);
bool same_file(const FileIdentity& then, const FileIdentity& now);

// A file as it was when a run started: nothing can be sent that differs from it.
struct FileFingerprint {
  bool readable = false;  // false: it could not be opened then (the upload reports it, as before)
  std::string reason;     // why not, with readable false
  FileIdentity identity;
  Sha256Digest sha256{};
};

// Opens a regular file for reading: never blocks on a FIFO, refuses anything else. -1 with errno.
int open_regular_file(const std::string& path, struct stat& status);

// Hashes fd from offset 0 to its end. False with errno on a read error.
bool hash_file(int fd, Sha256Digest& digest, std::uint64_t& size);

// Opens path and takes its identity and SHA-256. A file that can't be opened gives readable false
// and the reason.
FileFingerprint fingerprint_file(const std::string& path);

}  // namespace brenvik
