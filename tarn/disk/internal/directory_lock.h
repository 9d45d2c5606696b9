// DirectoryLock: the hold of this process on a store directory. It has two
// parts: a claim in a process-wide registry of held directories, so that a
// second open in this process fails at once with its own message, and an
// exclusive flock(2) on the directory's LOCK file, which another process
// cannot take while this one holds it and which the kernel drops when the
// process ends, however it ends. RocksDB takes its own fcntl lock on the
// same file; the two kinds of lock do not meet, and this one's descriptor is
// closed only after the database is (closing any descriptor of the file
// would drop the process's fcntl locks on it).
//
// Claim is safe from any thread; one DirectoryLock belongs to one owner.
#pragma once

#include <memory>
#include <string>

namespace tarn::internal {

class DirectoryLock {
 public:
  // Claims dir (an absolute, canonical path) for this process. Raises an
  // InvalidArgumentError "<dir> is already open in this process" when it is
  // claimed already.
  static std::unique_ptr<DirectoryLock> Claim(const std::string& dir);

  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  // Unlocks and gives up the claim.
  ~DirectoryLock();

  // Takes the flock of dir/LOCK, making the file when create. Returns false,
  // changing nothing, when the file does not exist and create is false.
  // Raises an IoError "<dir> is in use by another process" when another
  // process holds it, an IoError naming the file for any other refusal.
  // Taking it again is a no-op returning true.
  bool Lock(bool create);

 private:
  explicit DirectoryLock(std::string dir) : dir_(std::move(dir)) {}

  std::string dir_;
  int fd_ = -1;
};

}  // namespace tarn::internal
