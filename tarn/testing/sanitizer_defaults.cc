// The thread sanitizer's defaults for every test binary and test child.
//
// RocksDB, librados and its libceph-common are not built with the
// sanitizer: the atomics and locks inside them are invisible to it, so it
// reports their own hand-overs between threads as races, both through the
// memory functions they call and through the instrumented copies of the
// standard templates they share with the binary (RocksDB's memtable, which
// readers walk while a writer adds to it through atomic links; librados's
// messenger threads). Accesses of modules that are not instrumented are not
// checked, and races with a frame of those libraries are not reported;
// every other access of instrumented code, the library's included, still
// is checked.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
extern "C" const char* __tsan_default_suppressions() {
  return "race:rocksdb::\nrace:librocksdb.so\nrace:libceph-common.so\nrace:librados.so\n";
}
#endif
