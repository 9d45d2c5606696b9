#include "tarn/util/sync/mutex.h"

#include <system_error>

namespace tarn {

// The slow paths run only after a failed try_lock, so the clock is read only
// for waits that really block (and only while the profile is on).

void Mutex::LockSlow(std::source_location where) {
  if (!profiled_) {
    mu_.lock();
    return;
  }
  BlockTimer t("mutex", where);
  mu_.lock();
}

SharedMutex::SharedMutex(std::source_location site) : site_(site) {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  int err = pthread_rwlock_init(&rw_, &attr);
  pthread_rwlockattr_destroy(&attr);
  if (err != 0) throw std::system_error(err, std::generic_category(), "pthread_rwlock_init");
}

SharedMutex::~SharedMutex() { pthread_rwlock_destroy(&rw_); }

void SharedMutex::LockSlow(std::source_location where) {
  BlockTimer t("shared-mutex", where);
  if (int err = pthread_rwlock_wrlock(&rw_); err != 0) {
    throw std::system_error(err, std::generic_category(), "pthread_rwlock_wrlock");
  }
}

void SharedMutex::LockSharedSlow(std::source_location where) {
  BlockTimer t("shared-mutex-read", where);
  if (int err = pthread_rwlock_rdlock(&rw_); err != 0) {
    throw std::system_error(err, std::generic_category(), "pthread_rwlock_rdlock");
  }
}

}  // namespace tarn
