/*
 * Limits how many bytes the TFTP server may store in its served folders and how many files each
 * client may create, and writes uploads through a hidden temporary file that is renamed into place
 * only on commit. RootQuota keeps a byte total made of a walk over the folders plus what running
 * uploads have taken. During uploads it walks again only when a request would pass the limit and
 * enough time has gone by. UploadFile registers with the quota when created, charges bytes through
 * take, and on commit or destruction reports what it freed. All RootQuota state sits behind one
 * mutex shared by the server's threads.
 */
#include "tftp/root_quota.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>

#include "app/served_folders.h"
#include "tftp/paths.h"

namespace brenvik::tftp {

namespace {

// This thread's CPU time is used, so a walk is priced by its own cost rather than by wall time.
std::int64_t thread_cpu_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct WalkTotal {
  std::uint64_t bytes = 0;
  std::set<std::pair<dev_t, ino_t>> linked;       // files of several names, counted once
  std::set<std::pair<dev_t, ino_t>> directories;  // a bind mount must not walk a tree twice
};

// Sums the regular files below the open folder; takes the descriptor.
void walk_tree(int folder_fd, const std::map<std::pair<dev_t, ino_t>, std::uint64_t>& skipped, WalkTotal& total) {
  // The walk runs on a stack of open descriptors, so deep trees do not deepen the call stack; each
  // pushed descriptor is closed exactly once, by close or closedir.
  std::vector<int> pending{folder_fd};
  while (!pending.empty()) {
    const int fd = pending.back();
    pending.pop_back();
    struct stat folder_status {};
    // A folder already seen, by device and inode, is closed and skipped, so bind mounts and
    // repeated folders are counted once.
    if (::fstat(fd, &folder_status) != 0 ||
        !total.directories.insert({folder_status.st_dev, folder_status.st_ino}).second) {
      ::close(fd);
      continue;
    }
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
      ::close(fd);
      continue;
    }
    while (const dirent* entry = ::readdir(folder)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      struct stat status {};
      // Regular and unknown entries are stat'ed without following links, the unknown ones to learn
      // their type; symlinks, devices and other types add nothing.
      if (type == DT_UNKNOWN || type == DT_REG) {
        if (::fstatat(::dirfd(folder), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        // O_NOFOLLOW keeps the walk from entering a folder through a link that has replaced the
        // entry since readdir.
        const int child = ::openat(::dirfd(folder), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) pending.push_back(child);
      } else if (type == DT_REG) {
        const std::pair key{status.st_dev, status.st_ino};
        // Files still being uploaded are skipped here; their bytes are added from uploading_
        // instead, so each is counted once.
        if (skipped.count(key) != 0) continue;
        // A file with several hard links is counted only under the first name the walk meets.
        if (status.st_nlink > 1 && !total.linked.insert(key).second) continue;
        total.bytes += static_cast<std::uint64_t>(status.st_size);
      }
    }
    ::closedir(folder);
  }
}

}  // namespace

void RootQuota::count(std::vector<std::filesystem::path> folders) {
  // Folders are resolved, sorted and deduplicated first.
  for (auto& folder : folders) folder = app::resolved_folder(folder);
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  // a folder inside another is walked with it
  std::vector<std::filesystem::path> outer;
  // After sorting, a parent comes before the folders inside it, so /srv and /srv/a keep only /srv.
  for (const auto& folder : folders)
    if (std::none_of(outer.begin(), outer.end(), [&](const auto& kept) { return app::folder_holds(kept, folder); }))
      outer.push_back(folder);
  std::lock_guard guard(lock_);
  folders_ = std::move(outer);
  walk_locked();
}

void RootQuota::walk_locked() {
  // The walk's own CPU cost decides when the next walk may happen.
  const std::int64_t started = thread_cpu_ns();
  WalkTotal total;
  for (const auto& folder : folders_) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) walk_tree(fd, uploading_, total);
  }
  // Bytes already taken by running uploads are added on top of the walked total.
  for (const auto& [file, taken] : uploading_) total.bytes += taken;
  used_ = total.bytes;
  ++walks_;
  last_walk_cpu_ns_ = thread_cpu_ns() - started;
  // The next walk must wait nine times this walk's CPU time: a walk that cost 2 ms blocks another
  // for 18 ms, which keeps walking to about a tenth of the time.
  next_walk_ns_ = steady_ns() + 9 * last_walk_cpu_ns_;
}

bool RootQuota::take_for(dev_t device, ino_t inode, std::uint64_t bytes, std::uint64_t limit) {
  std::lock_guard guard(lock_);
  // When a request would pass the limit, the total is refreshed by a walk if one is due, since
  // files may have been removed since the last count; otherwise the older total decides.
  if (used_ + bytes > limit && steady_ns() >= next_walk_ns_) walk_locked();
  if (used_ + bytes > limit) return false;
  used_ += bytes;
  // The charge is kept against the upload's inode, so walks skip its file and add this amount
  // instead.
  uploading_[{device, inode}] += bytes;
  return true;
}

void RootQuota::upload_started(dev_t device, ino_t inode) {
  std::lock_guard guard(lock_);
  // operator[] inserts a zero entry, so the temporary file is left out of walks before any bytes
  // are taken.
  uploading_[{device, inode}];
}

void RootQuota::upload_ended(dev_t device, ino_t inode, std::uint64_t taken, bool kept, std::uint64_t replaced) {
  std::lock_guard guard(lock_);
  uploading_.erase({device, inode});
  // A kept upload stays counted and frees only the file it replaced; a discarded one frees
  // everything it took. Example: 100 bytes taken over a 40-byte file frees 40 if kept and 100 if
  // discarded.
  const std::uint64_t freed = kept ? replaced : taken;
  // The subtraction is clamped so that the total never wraps below zero.
  used_ -= std::min(used_, freed);
}

bool RootQuota::reserve_file(in_addr client, std::uint32_t most) {
  std::lock_guard guard(lock_);
  // Clients are keyed by the raw network-order address value.
  std::uint32_t& made = files_[client.s_addr];
  if (made >= most) {
    // With a limit of zero, operator[] would leave a new zero entry behind; it is erased so that
    // refusals do not grow the map.
    if (made == 0) files_.erase(client.s_addr);
    return false;
  }
  ++made;
  return true;
}

void RootQuota::forget_file(in_addr client) {
  std::lock_guard guard(lock_);
  const auto found = files_.find(client.s_addr);
  // The entry is dropped when its count reaches zero, so files_of then returns 0.
  if (found != files_.end() && --found->second == 0) files_.erase(found);
}

std::uint64_t RootQuota::used() const {
  std::lock_guard guard(lock_);
  return used_;
}

std::uint32_t RootQuota::files_of(in_addr client) const {
  std::lock_guard guard(lock_);
  const auto found = files_.find(client.s_addr);
  return found == files_.end() ? 0 : found->second;
}

std::size_t RootQuota::walks() const {
  std::lock_guard guard(lock_);
  return walks_;
}

bool RootQuota::walk_due() const {
  std::lock_guard guard(lock_);
  return steady_ns() >= next_walk_ns_;
}

std::unique_ptr<UploadFile> UploadFile::create(const std::string& folder, std::string_view relative,
                                               bool private_file, RootQuota* quota) {
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  const std::size_t slash = relative.rfind('/');
  const std::string_view parent = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
  std::unique_ptr<UploadFile> upload(new UploadFile);
  upload->name_ = std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  // An empty name, "." or ".." names a folder, not a file, and is refused.
  if (upload->name_.empty() || upload->name_ == "." || upload->name_ == "..") {
    errno = EISDIR;
    return nullptr;
  }
  // The parent is opened through open_beneath, so every later *at call is anchored inside folder.
  upload->folder_fd_ = open_beneath(folder, parent, O_PATH | O_DIRECTORY);
  if (upload->folder_fd_ < 0) return nullptr;
  struct stat status {};
  if (::fstatat(upload->folder_fd_, upload->name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    // a folder, a FIFO or a device is no upload's to replace
    if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
      errno = EACCES;
      return nullptr;
    }
    // An existing symlink counts as an existing file; the rename later replaces the link itself,
    // not its target.
    upload->existed_ = true;
  } else if (errno != ENOENT) {
    return nullptr;
  }
  // A public upload over an existing regular file keeps that file's permission bits. A private
  // upload is always 0600. A new public file gets 0666 as the umask leaves it, which is read back
  // below.
  const bool keeps_mode = !private_file && upload->existed_ && S_ISREG(status.st_mode);
  upload->final_mode_ = private_file ? mode_t{0600} : keeps_mode ? (status.st_mode & 0777) : mode_t{0666};
  // beside the name, so that the rename stays on its file system; unguessable, so nobody reads it half made
  for (int attempt = 0; attempt < 8 && upload->fd_ < 0; ++attempt) {
    std::uint64_t random = 0;
    // If getrandom fails or returns short, the steady clock is mixed in instead.
    if (::getrandom(&random, sizeof random, 0) != sizeof random) random ^= static_cast<std::uint64_t>(steady_ns());
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(random));
    // The name is cut to 200 bytes, so the dot, the name and the 17-byte suffix stay within a
    // 255-byte name: "fw.bin" gives ".fw.bin." followed by 16 hex digits.
    upload->temporary_ = "." + upload->name_.substr(0, 200) + suffix;
    // made empty with the mode a new file gets here (the umask applied), then private at once
    upload->fd_ = ::openat(upload->folder_fd_, upload->temporary_.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, upload->final_mode_);
    // Only a name clash is retried, up to 8 times with a new suffix; any other error stops the
    // loop at once.
    if (upload->fd_ < 0 && errno != EEXIST) break;
  }
  if (upload->fd_ < 0) return nullptr;
  struct stat made {};
  if (::fstat(upload->fd_, &made) != 0 || ::fchmod(upload->fd_, 0600) != 0) {
    const int error = errno;
    ::unlinkat(upload->folder_fd_, upload->temporary_.c_str(), 0);
    errno = error;
    return nullptr;
  }
  // A new public file takes the mode that creation gave it, so the umask is respected.
  if (!private_file && !keeps_mode) upload->final_mode_ = made.st_mode & 0777;
  upload->device_ = made.st_dev;
  upload->inode_ = made.st_ino;
  // A second descriptor is handed out by release_descriptor, so the writer can own and close it
  // while fd_ stays open for commit's fchmod.
  upload->handed_fd_ = ::fcntl(upload->fd_, F_DUPFD_CLOEXEC, 0);
  if (upload->handed_fd_ < 0) {
    const int error = errno;
    ::unlinkat(upload->folder_fd_, upload->temporary_.c_str(), 0);
    errno = error;
    return nullptr;
  }
  upload->quota_ = quota;
  if (quota != nullptr) quota->upload_started(upload->device_, upload->inode_);
  return upload;
}

UploadFile::~UploadFile() {
  // An uncommitted upload removes its temporary file and gives back to the quota every byte it
  // took.
  if (!committed_ && fd_ >= 0) {
    ::unlinkat(folder_fd_, temporary_.c_str(), 0);
    if (quota_ != nullptr) quota_->upload_ended(device_, inode_, taken_, false, 0);
  }
  // An uncommitted upload that holds a file reservation for a client gives the reservation back.
  if (counted_ && !committed_ && quota_ != nullptr) {
    in_addr client{};
    client.s_addr = counted_for_;
    quota_->forget_file(client);
  }
  for (const int fd : {handed_fd_, fd_, folder_fd_})
    if (fd >= 0) ::close(fd);
}

int UploadFile::release_descriptor() { return std::exchange(handed_fd_, -1); }

bool UploadFile::take(std::uint64_t bytes, std::uint64_t limit) {
  // Bytes are charged to the shared quota first; a refusal leaves taken_ unchanged.
  if (quota_ != nullptr && !quota_->take_for(device_, inode_, bytes, limit)) return false;
  taken_ += bytes;
  return true;
}

bool UploadFile::commit(bool replace) {
  // Committing a second time does nothing and reports success.
  if (committed_) return true;
  if (::fchmod(fd_, final_mode_) != 0) return false;
  std::uint64_t replaced = 0;
  struct stat status {};
  // Only a regular file with a single link frees space when it is replaced; a hard-linked target
  // keeps its data under its other names.
  if (::fstatat(folder_fd_, name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
      status.st_nlink == 1)
    replaced = static_cast<std::uint64_t>(status.st_size);
  // When replace is false, RENAME_NOREPLACE makes the rename fail if the name already exists;
  // either way the file appears whole under its name in a single step.
  if (::renameat2(folder_fd_, temporary_.c_str(), folder_fd_, name_.c_str(), replace ? 0 : RENAME_NOREPLACE) != 0)
    return false;
  committed_ = true;
  // The upload's bytes stay counted and only the replaced file's size is freed.
  if (quota_ != nullptr) quota_->upload_ended(device_, inode_, taken_, true, replaced);
  return true;
}

}  // namespace brenvik::tftp
