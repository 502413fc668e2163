/*
 * Opens a path only if it is a regular file, reads it whole through OpenSSL's SHA-256, and records
 * its stat identity, so a later check can tell whether the same unchanged file is still there.
 * fingerprint_file ties the steps together: open_regular_file, then identity_of on the opening
 * stat, then hash_file, and finally the size taken from the bytes actually read.
 */
#include "common/file_fingerprint.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace brenvik {

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  // A failure to get or initialise the context is reported as bad_alloc, so a constructed object
  // holds a ready digest.
  if (context_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) != 1)
    throw std::bad_alloc();
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256::add(const void* bytes, std::size_t count) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes, count);
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length);
  return digest;
}

std::string hex_text(const Sha256Digest& digest) {
  // Each byte gives two digits, high nibble first: 0xA7 gives "a7", so 32 bytes make 64
  // characters.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

FileIdentity identity_of(const struct stat& status) {
  FileIdentity identity;
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  identity.size = static_cast<std::uint64_t>(status.st_size);
  identity.owner = status.st_uid;
  identity.mode = status.st_mode;
  identity.changed = status.st_ctim;
  identity.modified = status.st_mtim;
  return identity;
}

bool same_file(const FileIdentity& then, const FileIdentity& now) {
  // Only device, inode and size are compared; times are left to untouched.
  return then.device == now.device && then.inode == now.inode && then.size == now.size;
}

bool untouched(const FileIdentity& then, const FileIdentity& now) {
  const auto same_time = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
  return same_file(then, now) && same_time(then.changed, now.changed) && same_time(then.modified, now.modified);
}

int open_regular_file(const std::string& path, struct stat& status) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; O_NOCTTY keeps a terminal
  // from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  // Clearing the file status flags turns blocking back on for the reads that follow.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
    // A file that is not regular reports EINVAL; otherwise the failing fstat's or fcntl's errno is
    // kept across close.
    const int error = S_ISREG(status.st_mode) ? errno : EINVAL;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool hash_file(int fd, Sha256Digest& digest, std::uint64_t& size) {
  Sha256 hash;
  std::vector<char> buffer(1 << 16);
  size = 0;
  for (;;) {
    // pread at the running total needs no file position: a 100 000-byte file is read as 65 536,
    // then 34 464, then 0 bytes.
    const ssize_t count = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(size));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) break;
    hash.add(buffer.data(), static_cast<std::size_t>(count));
    size += static_cast<std::uint64_t>(count);
  }
  digest = hash.finish();
  return true;
}

FileFingerprint fingerprint_file(const std::string& path) {
  FileFingerprint fingerprint;
  struct stat status {};
  const int fd = open_regular_file(path, status);
  if (fd < 0) {
    fingerprint.reason = std::strerror(errno);
    return fingerprint;
  }
  fingerprint.identity = identity_of(status);
  std::uint64_t size = 0;
  const bool read = hash_file(fd, fingerprint.sha256, size);
  // Saved before close, which may change errno.
  const int error = errno;
  ::close(fd);
  if (!read) {
    fingerprint.reason = std::strerror(error);
    return fingerprint;
  }
  // what was read is what counts: a file that grew or shrank meanwhile differs from its record
  fingerprint.identity.size = size;
  fingerprint.readable = true;
  return fingerprint;
}

}  // namespace brenvik
