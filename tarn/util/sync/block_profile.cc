#include "tarn/util/sync/block_profile.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace tarn {
namespace {

// Raw records are keyed by pointers (kind literal, file name of the
// source_location, interned thread name) so that recording does no string
// work; equal texts behind different pointers are merged when writing.
struct rawKey {
  const char* what;
  const char* file;
  uint32_t line;
  const std::string* thread;
  bool operator==(const rawKey&) const = default;
};

struct rawKeyHash {
  size_t operator()(const rawKey& k) const {
    size_t h = std::hash<const void*>()(k.what);
    h = h * 31 + std::hash<const void*>()(k.file);
    h = h * 31 + k.line;
    h = h * 31 + std::hash<const void*>()(k.thread);
    return h;
  }
};

struct stat {
  uint64_t count = 0;
  uint64_t totalNs = 0;
};

struct profile {
  std::mutex mu;  // a plain std::mutex: the profile must not profile itself
  std::unordered_map<rawKey, stat, rawKeyHash> records;  // guarded by mu
  std::set<std::string> threadNames;                     // guarded by mu; nodes never move
};

// Never destroyed, so threads still running at exit may record safely.
profile& theProfile() {
  static profile* p = new profile;
  return *p;
}

thread_local const std::string* threadName = nullptr;

std::string sanitized(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = '_';
  }
  return out.empty() ? "_" : out;
}

// REQUIRES: p.mu held.
const std::string* internName(profile& p, const std::string& name) {
  return &*p.threadNames.insert(sanitized(name)).first;
}

// REQUIRES: p.mu held.
const std::string* currentThreadName(profile& p) {
  if (threadName == nullptr) {
    long tid = syscall(SYS_gettid);
    threadName = internName(p, tid == getpid() ? std::string("main") : "tid-" + std::to_string(tid));
  }
  return threadName;
}

// The source tree's root as this file was compiled, so that sites print as
// paths inside the tree ("tarn/store/value_store.cc") whatever the build did.
std::string_view sourceRoot() {
  std::string_view self = __FILE__;
  std::string_view suffix = "tarn/util/sync/block_profile.cc";
  if (self.size() >= suffix.size() && self.substr(self.size() - suffix.size()) == suffix) {
    return self.substr(0, self.size() - suffix.size());
  }
  return {};
}

std::string siteText(const char* file, uint32_t line) {
  std::string_view f = file != nullptr ? file : "?";
  std::string_view root = sourceRoot();
  if (!root.empty() && f.size() > root.size() && f.substr(0, root.size()) == root) {
    f.remove_prefix(root.size());
  }
  return sanitized(f) + ":" + std::to_string(line);
}

}  // namespace

void SetBlockProfileEnabled(bool on) {
  internal::blockProfileOn.store(on, std::memory_order_relaxed);
}

void RecordBlock(const char* what, std::source_location where, std::chrono::nanoseconds waited) {
  if (!BlockProfileEnabled()) return;
  profile& p = theProfile();
  std::lock_guard<std::mutex> l(p.mu);
  stat& s = p.records[rawKey{what, where.file_name(), where.line(), currentThreadName(p)}];
  s.count++;
  s.totalNs += static_cast<uint64_t>(std::max<int64_t>(0, waited.count()));
}

void WriteBlockProfile(std::ostream& os) {
  using lineKey = std::tuple<std::string, std::string, std::string>;  // kind, site, thread
  std::map<lineKey, stat> merged;
  {
    profile& p = theProfile();
    std::lock_guard<std::mutex> l(p.mu);
    for (const auto& [k, s] : p.records) {
      stat& m = merged[lineKey{sanitized(k.what != nullptr ? k.what : "?"), siteText(k.file, k.line),
                               *k.thread}];
      m.count += s.count;
      m.totalNs += s.totalNs;
    }
  }
  std::vector<std::pair<lineKey, stat>> lines(merged.begin(), merged.end());
  // Stable on the map's order, so ties keep a fixed (kind, site, thread) order.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const auto& a, const auto& b) { return a.second.totalNs > b.second.totalNs; });
  os << "# tarn block profile 1: total_ns count kind site thread\n";
  for (const auto& [k, s] : lines) {
    os << s.totalNs << ' ' << s.count << ' ' << std::get<0>(k) << ' ' << std::get<1>(k) << ' '
       << std::get<2>(k) << '\n';
  }
}

void ResetBlockProfile() {
  profile& p = theProfile();
  std::lock_guard<std::mutex> l(p.mu);
  p.records.clear();
}

void SetThreadName(const std::string& name) {
  profile& p = theProfile();
  std::lock_guard<std::mutex> l(p.mu);
  threadName = internName(p, name);
}

}  // namespace tarn
