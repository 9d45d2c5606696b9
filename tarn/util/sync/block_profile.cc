#include "tarn/util/sync/block_profile.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "tarn/util/sync/mutex.h"

namespace tarn {
namespace {

// Raw records are keyed by pointers (kind literal, file name of the
// source_location, interned thread name) so that recording does no string
// work; equal texts behind different pointers are merged when writing.
struct RawKey {
  const char* what;
  const char* file;
  uint32_t line;
  const std::string* thread;
  bool operator==(const RawKey&) const = default;
};

struct RawKeyHash {
  size_t operator()(const RawKey& k) const {
    size_t h = std::hash<const void*>()(k.what);
    h = h * 31 + std::hash<const void*>()(k.file);
    h = h * 31 + k.line;
    h = h * 31 + std::hash<const void*>()(k.thread);
    return h;
  }
};

struct Stat {
  uint64_t count = 0;
  uint64_t total_ns = 0;
};

struct Profile {
  Mutex mu{Mutex::kUnprofiled};  // the profile must not profile itself
  std::unordered_map<RawKey, Stat, RawKeyHash> records ABSL_GUARDED_BY(mu);
  std::set<std::string> thread_names ABSL_GUARDED_BY(mu);  // nodes never move
};

// Never destroyed, so threads still running at exit may record safely.
Profile& TheProfile() {
  static Profile* p = new Profile;
  return *p;
}

thread_local const std::string* threadName = nullptr;

std::string Sanitized(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = '_';
  }
  return out.empty() ? "_" : out;
}

// REQUIRES: p.mu held.
const std::string* InternName(Profile& p, const std::string& name)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(p.mu) {
  return &*p.thread_names.insert(Sanitized(name)).first;
}

// REQUIRES: p.mu held.
const std::string* CurrentThreadName(Profile& p) ABSL_EXCLUSIVE_LOCKS_REQUIRED(p.mu) {
  if (threadName == nullptr) {
    long tid = syscall(SYS_gettid);
    threadName =
        InternName(p, tid == getpid() ? std::string("main") : "tid-" + std::to_string(tid));
  }
  return threadName;
}

// The source tree's root as this file was compiled, so that sites print as
// paths inside the tree ("tarn/store/value_store.cc") whatever the build did.
std::string_view SourceRoot() {
  std::string_view self = __FILE__;
  std::string_view suffix = "tarn/util/sync/block_profile.cc";
  if (self.size() >= suffix.size() && self.substr(self.size() - suffix.size()) == suffix) {
    return self.substr(0, self.size() - suffix.size());
  }
  return {};
}

std::string SiteText(const char* file, uint32_t line) {
  std::string_view f = file != nullptr ? file : "?";
  std::string_view root = SourceRoot();
  if (!root.empty() && f.size() > root.size() && f.substr(0, root.size()) == root) {
    f.remove_prefix(root.size());
  }
  return Sanitized(f) + ":" + std::to_string(line);
}

}  // namespace

void SetBlockProfileEnabled(bool on) {
  internal::blockProfileOn.store(on, std::memory_order_relaxed);
}

void RecordBlock(const char* what, std::source_location where, std::chrono::nanoseconds waited) {
  if (!BlockProfileEnabled()) return;
  Profile& p = TheProfile();
  MutexLock l(p.mu);
  Stat& s = p.records[RawKey{what, where.file_name(), where.line(), CurrentThreadName(p)}];
  s.count++;
  s.total_ns += static_cast<uint64_t>(std::max<int64_t>(0, waited.count()));
}

void WriteBlockProfile(std::ostream& os) {
  using LineKey = std::tuple<std::string, std::string, std::string>;  // kind, site, thread
  std::map<LineKey, Stat> merged;
  {
    Profile& p = TheProfile();
    MutexLock l(p.mu);
    for (const auto& [k, s] : p.records) {
      Stat& m = merged[LineKey{Sanitized(k.what != nullptr ? k.what : "?"),
                               SiteText(k.file, k.line), *k.thread}];
      m.count += s.count;
      m.total_ns += s.total_ns;
    }
  }
  std::vector<std::pair<LineKey, Stat>> lines(merged.begin(), merged.end());
  // Stable on the map's order, so ties keep a fixed (kind, site, thread) order.
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
    return a.second.total_ns > b.second.total_ns;
  });
  os << "# tarn block profile 1: total_ns count kind site thread\n";
  for (const auto& [k, s] : lines) {
    os << s.total_ns << ' ' << s.count << ' ' << std::get<0>(k) << ' ' << std::get<1>(k) << ' '
       << std::get<2>(k) << '\n';
  }
}

void ResetBlockProfile() {
  Profile& p = TheProfile();
  MutexLock l(p.mu);
  p.records.clear();
}

void SetThreadName(const std::string& name) {
  Profile& p = TheProfile();
  MutexLock l(p.mu);
  threadName = InternName(p, name);
}

}  // namespace tarn
