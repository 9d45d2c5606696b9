// Mutex, SharedMutex and CondVar: the project's one lock type, its
// reader/writer form and the condition variable that waits on a Mutex. Both
// locks are capabilities of clang's thread-safety analysis: fields they
// guard say ABSL_GUARDED_BY(mu_), functions that need them held say
// ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_), and the clang build checks it.
//
// Locks report their blocking waits to the blocking profile
// (block_profile.h) under a call site: the guards below (MutexLock,
// ReaderLock, WriterLock) and lock(where) pass the caller's; plain lock()
// and lock_shared() report the site where the mutex was constructed (for a
// member, its owner's constructor). Uncontended locking costs one try_lock;
// a contended lock with the profile off costs one relaxed atomic load on top
// of the blocking lock. A Mutex made with kUnprofiled reports nothing (the
// profile's own lock).
//
// They meet the standard lockable requirements (lock, unlock, try_lock), so
// the standard guards work with them too. Not re-entrant. Safe to use from
// any thread; none is copyable or movable.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <mutex>

#include "absl/base/thread_annotations.h"
#include "tarn/base/internal/source_location.h"
#include "tarn/util/sync/block_profile.h"

namespace tarn {

class ABSL_LOCKABLE Mutex {
 public:
  struct Unprofiled {};
  static constexpr Unprofiled kUnprofiled{};

  explicit Mutex(std::source_location site = std::source_location::current()) : site_(site) {}
  explicit Mutex(Unprofiled) : profiled_(false) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { lock(site_); }
  // Locks; a wait is reported under `where`.
  void lock(std::source_location where) ABSL_EXCLUSIVE_LOCK_FUNCTION() {
    if (mu_.try_lock()) return;
    LockSlow(where);
  }
  bool try_lock() ABSL_EXCLUSIVE_TRYLOCK_FUNCTION(true) { return mu_.try_lock(); }
  void unlock() ABSL_UNLOCK_FUNCTION() { mu_.unlock(); }

  // Tells the analysis that the caller holds the lock (for code reached only
  // with it held, through a path the analysis cannot follow).
  void AssertHeld() const ABSL_ASSERT_EXCLUSIVE_LOCK() {}

 private:
  friend class CondVar;
  void LockSlow(std::source_location where);

  std::mutex mu_;
  std::source_location site_;
  bool profiled_ = true;
};

// Waits for a condition that a Mutex guards. The waiter holds the mutex,
// tests its condition and calls Wait, which releases the mutex while it
// sleeps and holds it again on return; a Signal may wake it spuriously, so
// the condition is tested again in a loop:
//   while (!ready_) cv_.Wait(&mu_);
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // REQUIRES: *mu held by the caller.
  void Wait(Mutex* mu) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    std::unique_lock<std::mutex> l(mu->mu_, std::adopt_lock);
    cv_.wait(l);
    l.release();
  }
  // Wakes one waiter, or all of them.
  void Signal() { cv_.notify_one(); }
  void SignalAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

// A reader/writer lock: many holders of the shared lock, or one of the
// exclusive lock. A waiting writer holds back new readers, so a steady
// stream of readers cannot starve writers; hence a thread must never take
// the shared lock again while it holds it. Exclusive waits report as
// "shared-mutex", shared waits as "shared-mutex-read".
class ABSL_LOCKABLE SharedMutex {
 public:
  explicit SharedMutex(std::source_location site = std::source_location::current());
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;
  ~SharedMutex();

  void lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { lock(site_); }
  void lock(std::source_location where) ABSL_EXCLUSIVE_LOCK_FUNCTION() {
    if (try_lock()) return;
    LockSlow(where);
  }
  bool try_lock() ABSL_EXCLUSIVE_TRYLOCK_FUNCTION(true) {
    return pthread_rwlock_trywrlock(&rw_) == 0;
  }
  void unlock() ABSL_UNLOCK_FUNCTION() { pthread_rwlock_unlock(&rw_); }

  void lock_shared() ABSL_SHARED_LOCK_FUNCTION() { lock_shared(site_); }
  void lock_shared(std::source_location where) ABSL_SHARED_LOCK_FUNCTION() {
    if (try_lock_shared()) return;
    LockSharedSlow(where);
  }
  bool try_lock_shared() ABSL_SHARED_TRYLOCK_FUNCTION(true) {
    return pthread_rwlock_tryrdlock(&rw_) == 0;
  }
  void unlock_shared() ABSL_UNLOCK_FUNCTION() { pthread_rwlock_unlock(&rw_); }

 private:
  void LockSlow(std::source_location where);
  void LockSharedSlow(std::source_location where);

  // A pthread lock rather than std::shared_mutex, whose glibc default lets
  // readers starve writers.
  pthread_rwlock_t rw_;
  std::source_location site_;
};

// Holds a Mutex for its scope; a wait is reported under the guard's site.
class ABSL_SCOPED_LOCKABLE MutexLock {
 public:
  explicit MutexLock(Mutex& mu, std::source_location where = std::source_location::current())
      ABSL_EXCLUSIVE_LOCK_FUNCTION(mu)
      : mu_(mu) {
    mu_.lock(where);
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() ABSL_UNLOCK_FUNCTION() { mu_.unlock(); }

 private:
  Mutex& mu_;
};

// Holds a SharedMutex's shared lock for its scope.
class ABSL_SCOPED_LOCKABLE ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu, std::source_location where = std::source_location::current())
      ABSL_SHARED_LOCK_FUNCTION(mu)
      : mu_(mu) {
    mu_.lock_shared(where);
  }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;
  ~ReaderLock() ABSL_UNLOCK_FUNCTION() { mu_.unlock_shared(); }

 private:
  SharedMutex& mu_;
};

// Holds a SharedMutex's exclusive lock for its scope.
class ABSL_SCOPED_LOCKABLE WriterLock {
 public:
  explicit WriterLock(SharedMutex& mu, std::source_location where = std::source_location::current())
      ABSL_EXCLUSIVE_LOCK_FUNCTION(mu)
      : mu_(mu) {
    mu_.lock(where);
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  ~WriterLock() ABSL_UNLOCK_FUNCTION() { mu_.unlock(); }

 private:
  SharedMutex& mu_;
};

}  // namespace tarn
