// Mutex and SharedMutex: std::mutex and std::shared_mutex that report their
// blocking waits to the blocking profile (block_profile.h). They meet the
// standard lockable requirements, so std::lock_guard, std::unique_lock,
// std::shared_lock and std::condition_variable_any work with them.
//
// A wait is reported under a call site: the guards below (MutexLock,
// ReaderLock, WriterLock) and lock(where) pass the caller's; plain lock() and
// lock_shared(), which the standard guards call, report the site where the
// mutex was constructed (for a member, its owner's constructor). Uncontended
// locking costs one try_lock; a contended lock with the profile off costs one
// relaxed atomic load on top of the blocking lock.
//
// Not re-entrant. Safe to use from any thread; neither is copyable or movable.
#pragma once

#include <pthread.h>

#include <mutex>
#include <shared_mutex>  // std::shared_lock, for callers
#include "tarn/base/internal/source_location.h"

#include "tarn/util/sync/block_profile.h"

namespace tarn {

class Mutex {
 public:
  explicit Mutex(std::source_location site = std::source_location::current()) : site_(site) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() { lock(site_); }
  // Locks; a wait is reported under `where`.
  void lock(std::source_location where) {
    if (mu_.try_lock()) return;
    LockSlow(where);
  }
  bool try_lock() { return mu_.try_lock(); }
  void unlock() { mu_.unlock(); }

 private:
  void LockSlow(std::source_location where);

  std::mutex mu_;
  std::source_location site_;
};

// A reader/writer lock: many holders of the shared lock, or one of the
// exclusive lock. A waiting writer holds back new readers, so a steady
// stream of readers cannot starve writers; hence a thread must never take
// the shared lock again while it holds it. Exclusive waits report as
// "shared-mutex", shared waits as "shared-mutex-read".
class SharedMutex {
 public:
  explicit SharedMutex(std::source_location site = std::source_location::current());
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;
  ~SharedMutex();

  void lock() { lock(site_); }
  void lock(std::source_location where) {
    if (try_lock()) return;
    LockSlow(where);
  }
  bool try_lock() { return pthread_rwlock_trywrlock(&rw_) == 0; }
  void unlock() { pthread_rwlock_unlock(&rw_); }

  void lock_shared() { lock_shared(site_); }
  void lock_shared(std::source_location where) {
    if (try_lock_shared()) return;
    LockSharedSlow(where);
  }
  bool try_lock_shared() { return pthread_rwlock_tryrdlock(&rw_) == 0; }
  void unlock_shared() { pthread_rwlock_unlock(&rw_); }

 private:
  void LockSlow(std::source_location where);
  void LockSharedSlow(std::source_location where);

  // A pthread lock rather than std::shared_mutex, whose glibc default lets
  // readers starve writers.
  pthread_rwlock_t rw_;
  std::source_location site_;
};

// Holds a Mutex for its scope; a wait is reported under the guard's site.
class MutexLock {
 public:
  explicit MutexLock(Mutex& mu, std::source_location where = std::source_location::current())
      : mu_(mu) {
    mu_.lock(where);
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() { mu_.unlock(); }

 private:
  Mutex& mu_;
};

// Holds a SharedMutex's shared lock for its scope.
class ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu, std::source_location where = std::source_location::current())
      : mu_(mu) {
    mu_.lock_shared(where);
  }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;
  ~ReaderLock() { mu_.unlock_shared(); }

 private:
  SharedMutex& mu_;
};

// Holds a SharedMutex's exclusive lock for its scope.
class WriterLock {
 public:
  explicit WriterLock(SharedMutex& mu, std::source_location where = std::source_location::current())
      : mu_(mu) {
    mu_.lock(where);
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  ~WriterLock() { mu_.unlock(); }

 private:
  SharedMutex& mu_;
};

}  // namespace tarn
