#pragma once
#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brenvik::tftp {

// What the served folders hold, against "max_root_mib", and how many files each client address
// made there, against "max_files_per_client". A running total: the folders are walked once at a
// start, then each upload adds what it takes and gives back what it leaves. Changes made beside
// the server (a user who removes files, an export moved away) are seen by a new walk, which an
// upload that would pass the limit asks for; walks are spaced so that they cost at most about a
// tenth of the time, however many files a host planted. Any thread may call it.
class RootQuota {
 public:
  // Walks the folders (whole trees, links not followed, each file once); the uploads in progress
  // count at what they took so far.
  void count(std::vector<std::filesystem::path> folders);
  // One more new file for the client, when it has made fewer than most; given back by forget_file.
  bool reserve_file(in_addr client, std::uint32_t most);
  void forget_file(in_addr client);

  std::uint64_t used() const;
  std::uint32_t files_of(in_addr client) const;
  std::size_t walks() const;
  // Whether an upload that would pass the limit walks the folders again first.
  bool walk_due() const;

 private:
  friend class UploadFile;
  void upload_started(dev_t device, ino_t inode);
  // room for bytes more of that upload within limit, taken when there is; after a walk, when one is due
  bool take_for(dev_t device, ino_t inode, std::uint64_t bytes, std::uint64_t limit);
  // the upload's file left (removed) or became a served file (kept), replacing replaced bytes
  void upload_ended(dev_t device, ino_t inode, std::uint64_t taken, bool kept, std::uint64_t replaced);
  void walk_locked();

  mutable std::mutex lock_;
  std::vector<std::filesystem::path> folders_;  // none inside another
  std::uint64_t used_ = 0;
  std::map<std::pair<dev_t, ino_t>, std::uint64_t> uploading_;  // each upload's file and what it took
  std::map<std::uint32_t, std::uint32_t> files_;  // by address, network byte order
  std::size_t walks_ = 0;
  std::int64_t last_walk_cpu_ns_ = 0;  // the thread's CPU time the last walk took
  std::int64_t next_walk_ns_ = 0;      // steady clock: no walk before this
};

// An upload's file while it arrives: a private name beside the file asked for (created anew,
// 0600), renamed into place once its last block is written. Until then the served name keeps what
// it had, and an upload that ends any other way leaves nothing: the destructor removes the file
// and gives back what it took.
class UploadFile {
 public:
  // For relative below folder (never leaving it). private_file: the finished file stays 0600;
  // otherwise it gets the mode of the file it replaces, or 0666 less the umask. nullptr with errno
  // set when the file can't be made, or when the name is taken by something else than a file
  // (EACCES).
  static std::unique_ptr<UploadFile> create(const std::string& folder, std::string_view relative, bool private_file,
                                            RootQuota* quota);
  ~UploadFile();
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;

  // A descriptor of the file for writing, the caller's to close.
  int release_descriptor();
  // Room for bytes more within limit (always, without a quota).
  bool take(std::uint64_t bytes, std::uint64_t limit);
  // The new file counts as one of client's (given back unless it ends up in place as a new name).
  void count_for(in_addr client) { counted_for_ = client.s_addr, counted_ = true; }
  // Gives the file its final mode and its name, replacing a file of that name only when replace
  // is true. False with errno set (EEXIST: a file of that name came meanwhile).
  bool commit(bool replace);
  // Whether a file (or anything) had the name when the upload began.
  bool name_was_taken() const { return existed_; }
  const std::string& temporary_name() const { return temporary_; }

 private:
  UploadFile() = default;

  RootQuota* quota_ = nullptr;
  int folder_fd_ = -1;  // the folder that holds the name
  int fd_ = -1;         // our own descriptor of the file, for its mode
  int handed_fd_ = -1;  // the caller's, until it takes it
  std::string name_;
  std::string temporary_;
  mode_t final_mode_ = 0600;
  bool existed_ = false;
  bool committed_ = false;
  bool counted_ = false;
  std::uint32_t counted_for_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::uint64_t taken_ = 0;
};

}  // namespace brenvik::tftp
