/*
 * Guards a store directory with a set of path strings under one mutex and a non-blocking flock on
 * its LOCK file. Claim enters the path and hands out the object, Lock then opens and locks the
 * file, and the destructor undoes both.
 */
#include "tarn/disk/internal/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"
#include "tarn/util/sync/mutex.h"

namespace tarn::internal {

namespace {

struct Registry {
  Mutex mu;
  std::set<std::string> dirs ABSL_GUARDED_BY(mu);
};

// Never destroyed: a store closed during the process's exit still finds it.
Registry& Held() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

std::unique_ptr<DirectoryLock> DirectoryLock::Claim(const std::string& dir) {
  Registry& r = Held();
  MutexLock l(r.mu);
  if (!r.dirs.insert(dir).second) {
    throw InvalidArgumentError(absl::StrFormat("%s is already open in this process", dir));
  }
  return std::unique_ptr<DirectoryLock>(new DirectoryLock(dir));
}

DirectoryLock::~DirectoryLock() {
  // The file goes first and the claim last. Erasing the claim first would let another thread claim
  // the directory and then be refused by the flock still held here, with a message that blames
  // another process.
  if (fd_ >= 0) close(fd_);  // drops the flock
  Registry& r = Held();
  MutexLock l(r.mu);
  r.dirs.erase(dir_);
}

bool DirectoryLock::Lock(bool create) {
  if (fd_ >= 0) return true;
  const std::string file = dir_ + "/LOCK";
  int fd;
  do {
    fd = open(file.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT && !create) return false;
    throw IoError(absl::StrFormat("%s: cannot open: %s", file, std::strerror(errno)));
  }
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // close may overwrite errno, so the value is saved first.
    const int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) {
      throw IoError(absl::StrFormat("%s is in use by another process", dir_));
    }
    throw IoError(absl::StrFormat("%s: cannot lock: %s", file, std::strerror(err)));
  }
  // Stored only on success, so a Lock that raised can be tried again.
  fd_ = fd;
  return true;
}

}  // namespace tarn::internal
