#include "tarn/rados/rados_store.h"

#include <rados/librados.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <optional>
#include <utility>

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"

namespace tarn {

namespace internal {

// A chunk write under way: its operation, its completion and the chunk.
struct PendingWrite {
  rados_write_op_t op;
  rados_completion_t done;
  Hash hash;
};

struct RadosHandles {
  rados_t cluster = nullptr;
  rados_ioctx_t io = nullptr;
  // The chunk writes not yet known to be stored, oldest first, at most
  // max_in_flight; the failure of one already reaped, when one failed.
  Mutex write_mu;
  std::deque<PendingWrite> writes ABSL_GUARDED_BY(write_mu);
  std::optional<std::pair<Hash, int>> write_failure ABSL_GUARDED_BY(write_mu);

  RadosHandles() = default;
  RadosHandles(const RadosHandles&) = delete;
  RadosHandles& operator=(const RadosHandles&) = delete;
  ~RadosHandles() {
    if (io != nullptr) rados_ioctx_destroy(io);
    if (cluster != nullptr) rados_shutdown(cluster);
  }
};

}  // namespace internal

namespace {

// What a read of a chunk asks for at first; a larger chunk takes a second
// read for the rest.
constexpr size_t kFirstReadBytes = 64 << 10;

std::string ErrnoText(int rc) { return std::strerror(rc < 0 ? -rc : rc); }

// The IoError of a failed operation rc (a negative errno) on what.
[[noreturn]] void RaiseFor(const RadosStoreOptions& o, const std::string& cluster, int rc,
                           const std::string& what) {
  std::string text = absl::StrFormat("%s in pool %s, namespace \"%s\" of %s: %s", what, o.pool,
                                     o.ns, cluster, ErrnoText(rc));
  if (rc == -ETIMEDOUT) text += absl::StrFormat(" (no answer within %d s)", o.timeout.count());
  throw IoError(text);
}

// Waits for the oldest pending write and keeps its failure, if any.
void ReapOldestWrite(internal::RadosHandles& h) ABSL_EXCLUSIVE_LOCKS_REQUIRED(h.write_mu) {
  internal::PendingWrite w = h.writes.front();
  h.writes.pop_front();
  rados_aio_wait_for_complete(w.done);
  const int rc = rados_aio_get_return_value(w.done);
  rados_aio_release(w.done);
  rados_release_write_op(w.op);
  if (rc < 0 && !h.write_failure) h.write_failure.emplace(w.hash, rc);
}

// Waits for every pending write; raises the failure of one (once).
void DrainWrites(internal::RadosHandles& h, const RadosStoreOptions& o, const std::string& cluster)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(h.write_mu) {
  while (!h.writes.empty()) ReapOldestWrite(h);
  if (!h.write_failure) return;
  const auto [hash, rc] = *h.write_failure;
  h.write_failure.reset();
  RaiseFor(o, cluster, rc, "writing chunk " + hash.ToString());
}

// DrainWrites when a write of one of hs is pending.
void DrainWritesOf(internal::RadosHandles& h, std::span<const Hash> hs, const RadosStoreOptions& o,
                   const std::string& cluster) ABSL_EXCLUSIVE_LOCKS_REQUIRED(h.write_mu) {
  for (const internal::PendingWrite& w : h.writes) {
    for (const Hash& x : hs) {
      if (w.hash == x) return DrainWrites(h, o, cluster);
    }
  }
}

// Runs the operations 0 .. n-1 with at most depth in flight, in order:
// issue(i, c) starts operation i with completion c and returns librados's
// code for the start; done(i, rc) takes its result, in the order of i, and
// then operation i + depth may start (so an operation's buffers may be
// those of slot i % depth). A failure (of a start or of done) stops further
// starts; the operations under way are waited for, since their buffers
// belong to the caller, and then the first failure is raised.
template <typename Issue, typename Done>
void RunInFlight(size_t n, size_t depth, Issue issue, Done done) {
  std::deque<std::pair<size_t, rados_completion_t>> pending;
  std::exception_ptr failure;
  auto take = [&](size_t i, int rc) {
    if (failure) return;
    try {
      done(i, rc);
    } catch (...) {
      failure = std::current_exception();
    }
  };
  size_t next = 0;
  while (next < n || !pending.empty()) {
    while (!failure && next < n && pending.size() < depth) {
      rados_completion_t c = nullptr;
      int rc = rados_aio_create_completion2(nullptr, nullptr, &c);
      if (rc >= 0) rc = issue(next, c);
      if (rc < 0) {
        if (c != nullptr) rados_aio_release(c);
        take(next, rc);
      } else {
        pending.emplace_back(next, c);
      }
      ++next;
    }
    if (failure) next = n;
    if (pending.empty()) continue;
    auto [i, c] = pending.front();
    pending.pop_front();
    rados_aio_wait_for_complete(c);
    const int rc = rados_aio_get_return_value(c);
    rados_aio_release(c);
    take(i, rc);
  }
  if (failure) std::rethrow_exception(failure);
}

// The value of attribute attr of object oid, or a negative errno.
int GetAttr(rados_ioctx_t io, std::string_view oid, std::string_view attr, std::string* out) {
  char buf[256];
  const int n = rados_getxattr(io, std::string(oid).c_str(), std::string(attr).c_str(), buf,
                               sizeof buf);
  if (n < 0) return n;
  out->assign(buf, static_cast<size_t>(n));
  return 0;
}

}  // namespace

RadosStore::RadosStore(Token, const RadosStoreOptions& options, std::string cluster,
                       std::unique_ptr<internal::RadosHandles> handles)
    : options_(options), cluster_(std::move(cluster)), handles_(std::move(handles)) {}

RadosStore::~RadosStore() {
  try {
    Close();
  } catch (const Error&) {
    // Dropped, as the header says.
  }
}

void RadosStore::CheckOpen() {
  if (handles_ == nullptr) {
    throw InvariantError(
        absl::StrFormat("RADOS store %s/%s is closed", options_.pool, options_.ns));
  }
}

void RadosStore::Raise(int rc, const std::string& what) const {
  RaiseFor(options_, cluster_, rc, what);
}

Chunk RadosStore::Checked(const Hash& h, std::string data) const {
  const Hash got = Hash::FromData(data);
  if (got != h) {
    throw CorruptDataError(absl::StrFormat("chunk %s in pool %s, namespace \"%s\": its bytes hash to %s",
                                           h.ToString(), options_.pool, options_.ns,
                                           got.ToString()));
  }
  return NewChunk(std::move(data));
}

Chunk RadosStore::Get(const Hash& h) {
  std::vector<Chunk> got = GetMany(std::span<const Hash>(&h, 1));
  return std::move(got[0]);
}

std::vector<Chunk> RadosStore::GetMany(std::span<const Hash> hs) {
  ReaderLock l(mu_);
  CheckOpen();
  {
    MutexLock w(handles_->write_mu);
    DrainWritesOf(*handles_, hs, options_, cluster_);
  }
  // One read buffer, size and result per slot of the window.
  struct Slot {
    std::unique_ptr<char[]> buf{new char[kFirstReadBytes]};
    rados_read_op_t op = nullptr;
    std::string oid;
    uint64_t size = 0;
    time_t mtime = 0;
    size_t bytes_read = 0;
    int stat_rc = 0;
    int read_rc = 0;
  };
  const size_t depth = std::min(options_.max_in_flight, std::max<size_t>(hs.size(), 1));
  std::vector<Slot> slots(depth);
  std::vector<Chunk> out(hs.size());
  rados_ioctx_t io = handles_->io;
  auto release = [](Slot& s) {
    if (s.op != nullptr) rados_release_read_op(s.op);
    s.op = nullptr;
  };
  try {
    RunInFlight(
        hs.size(), depth,
        [&](size_t i, rados_completion_t c) {
          Slot& s = slots[i % depth];
          s.oid = hs[i].ToString();
          s.op = rados_create_read_op();
          rados_read_op_stat(s.op, &s.size, &s.mtime, &s.stat_rc);
          rados_read_op_read(s.op, 0, kFirstReadBytes, s.buf.get(), &s.bytes_read, &s.read_rc);
          const int rc = rados_aio_read_op_operate(s.op, io, c, s.oid.c_str(), 0);
          if (rc < 0) release(s);
          return rc;
        },
        [&](size_t i, int rc) {
          Slot& s = slots[i % depth];
          release(s);
          if (rc == -ENOENT) return;
          if (rc >= 0 && s.read_rc < 0) rc = s.read_rc;
          if (rc < 0) Raise(rc, "reading chunk " + s.oid);
          std::string data(s.buf.get(), s.bytes_read);
          if (s.size > data.size()) {
            // The rest of a chunk larger than the first read.
            const size_t have = data.size();
            data.resize(s.size);
            const int n = rados_read(io, s.oid.c_str(), data.data() + have, s.size - have, have);
            if (n < 0) Raise(n, "reading chunk " + s.oid);
            data.resize(have + static_cast<size_t>(n));
          }
          out[i] = Checked(hs[i], std::move(data));
        });
  } catch (...) {
    for (Slot& s : slots) release(s);
    throw;
  }
  return out;
}

bool RadosStore::Has(const Hash& h) { return HasMany(std::span<const Hash>(&h, 1))[0]; }

std::vector<bool> RadosStore::HasMany(std::span<const Hash> hs) {
  ReaderLock l(mu_);
  CheckOpen();
  {
    MutexLock w(handles_->write_mu);
    DrainWritesOf(*handles_, hs, options_, cluster_);
  }
  std::vector<bool> out(hs.size());
  std::vector<uint64_t> sizes(hs.size());
  std::vector<time_t> times(hs.size());
  rados_ioctx_t io = handles_->io;
  RunInFlight(
      hs.size(), options_.max_in_flight,
      [&](size_t i, rados_completion_t c) {
        return rados_aio_stat(io, hs[i].ToString().c_str(), c, &sizes[i], &times[i]);
      },
      [&](size_t i, int rc) {
        if (rc == -ENOENT) return;
        if (rc < 0) Raise(rc, "looking up chunk " + hs[i].ToString());
        out[i] = true;
      });
  return out;
}

void RadosStore::Put(const Chunk& c) { PutMany({c}); }

BackpressureError RadosStore::PutMany(const std::vector<Chunk>& chunks) {
  ReaderLock l(mu_);
  CheckOpen();
  internal::RadosHandles& h = *handles_;
  MutexLock w(h.write_mu);
  for (const Chunk& c : chunks) {
    while (h.writes.size() >= options_.max_in_flight) ReapOldestWrite(h);
    if (h.write_failure) break;
    rados_completion_t done = nullptr;
    int rc = rados_aio_create_completion2(nullptr, nullptr, &done);
    if (rc < 0) {
      h.write_failure.emplace(c.Hash(), rc);
      break;
    }
    rados_write_op_t op = rados_create_write_op();
    // create() makes a zero-length chunk an object too, so Has finds it.
    // write_full copies the bytes.
    rados_write_op_create(op, LIBRADOS_CREATE_IDEMPOTENT, nullptr);
    rados_write_op_write_full(op, c.Data().data(), c.Data().size());
    rc = rados_aio_write_op_operate(op, h.io, done, c.Hash().ToString().c_str(), nullptr, 0);
    if (rc < 0) {
      rados_aio_release(done);
      rados_release_write_op(op);
      h.write_failure.emplace(c.Hash(), rc);
      break;
    }
    h.writes.push_back({op, done, c.Hash()});
  }
  if (h.write_failure) DrainWrites(h, options_, cluster_);
  return BackpressureError();
}

Hash RadosStore::Root() {
  ReaderLock l(mu_);
  CheckOpen();
  std::string text;
  const int rc = GetAttr(handles_->io, kRootObject, kRootAttr, &text);
  if (rc < 0) Raise(rc, "reading the root");
  std::optional<Hash> h = Hash::MaybeParse(text);
  if (!h) {
    throw CorruptDataError(absl::StrFormat("the root of pool %s, namespace \"%s\" is \"%s\", not a hash",
                                           options_.pool, options_.ns, text));
  }
  return *h;
}

bool RadosStore::UpdateRoot(const Hash& current, const Hash& last) {
  ReaderLock l(mu_);
  CheckOpen();
  {
    // Every chunk put before is stored before the root can name it.
    MutexLock w(handles_->write_mu);
    DrainWrites(*handles_, options_, cluster_);
  }
  const std::string attr(kRootAttr), from = last.ToString(), to = current.ToString();
  rados_write_op_t op = rados_create_write_op();
  rados_write_op_cmpxattr(op, attr.c_str(), LIBRADOS_CMPXATTR_OP_EQ, from.data(), from.size());
  rados_write_op_setxattr(op, attr.c_str(), to.data(), to.size());
  const int rc = rados_write_op_operate(op, handles_->io, std::string(kRootObject).c_str(), nullptr, 0);
  rados_release_write_op(op);
  if (rc == -ECANCELED) return false;
  if (rc < 0) Raise(rc, "updating the root");
  return true;
}

std::string RadosStore::Version() {
  ReaderLock l(mu_);
  CheckOpen();
  return kTarnVersion;
}

void RadosStore::Close() {
  WriterLock l(mu_);
  if (handles_ == nullptr) return;
  std::unique_ptr<internal::RadosHandles> h = std::move(handles_);
  MutexLock w(h->write_mu);
  // The handles end when h goes, after a failure too.
  DrainWrites(*h, options_, cluster_);
}

std::shared_ptr<RadosStore> OpenRadosStore(const RadosStoreOptions& options) {
  if (options.pool.empty()) throw InvalidArgumentError("a RADOS store needs a pool name");
  if (options.max_in_flight == 0) {
    throw InvalidArgumentError("a RADOS store needs max_in_flight of at least 1");
  }
  if (options.timeout.count() < 1) {
    throw InvalidArgumentError("a RADOS store needs a time-out of at least 1 s");
  }
  auto handles = std::make_unique<internal::RadosHandles>();
  const std::string conf_name =
      options.conf_path.empty() ? std::string("the default configuration") : options.conf_path;
  int rc = rados_create2(&handles->cluster, "ceph", ("client." + options.client_id).c_str(), 0);
  if (rc < 0) {
    handles->cluster = nullptr;
    throw IoError(absl::StrFormat("cannot make a RADOS client for %s: %s", conf_name, ErrnoText(rc)));
  }
  rados_t cl = handles->cluster;
  rc = rados_conf_read_file(cl, options.conf_path.empty() ? nullptr : options.conf_path.c_str());
  if (rc < 0) {
    throw IoError(absl::StrFormat("cannot read the RADOS configuration %s: %s", conf_name,
                                  ErrnoText(rc)));
  }
  char mon_host[512] = "";
  if (rados_conf_get(cl, "mon_host", mon_host, sizeof mon_host) < 0) mon_host[0] = '\0';
  const std::string cluster =
      absl::StrFormat("RADOS cluster %s (%s)", mon_host[0] ? mon_host : "?", conf_name);
  // librados waits for ever by default; every wait of this store is bounded.
  const std::string seconds = std::to_string(options.timeout.count());
  for (const char* option : {"client_mount_timeout", "rados_mon_op_timeout", "rados_osd_op_timeout"}) {
    rados_conf_set(cl, option, seconds.c_str());
  }
  auto fail = [&](int code, const std::string& what) {
    std::string text = absl::StrFormat("%s, pool %s: %s: %s", cluster, options.pool, what,
                                       ErrnoText(code));
    if (code == -ETIMEDOUT) {
      text += absl::StrFormat(" (no answer within %d s)", options.timeout.count());
    }
    throw IoError(text);
  };
  rc = rados_connect(cl);
  if (rc < 0) fail(rc, "cannot connect");
  rc = rados_ioctx_create(cl, options.pool.c_str(), &handles->io);
  if (rc == -ENOENT) {
    handles->io = nullptr;
    throw InvalidArgumentError(absl::StrFormat("%s has no pool %s", cluster, options.pool));
  }
  if (rc < 0) {
    handles->io = nullptr;
    fail(rc, "cannot open the pool");
  }
  rados_ioctx_t io = handles->io;
  rados_ioctx_set_namespace(io, options.ns.c_str());

  const std::string root_object(RadosStore::kRootObject);
  std::string version;
  rc = GetAttr(io, root_object, RadosStore::kVersionAttr, &version);
  if (rc == -ENOENT) {
    if (!options.create_if_missing) {
      throw InvalidArgumentError(absl::StrFormat("pool %s, namespace \"%s\" of %s holds no chunk store",
                                                 options.pool, options.ns, cluster));
    }
    // Exclusive: of two clients making the store at once, one makes it and
    // the other reads what it made.
    const std::string version_attr(RadosStore::kVersionAttr), root_attr(RadosStore::kRootAttr),
        empty_root = kEmptyHash.ToString();
    rados_write_op_t make = rados_create_write_op();
    rados_write_op_create(make, LIBRADOS_CREATE_EXCLUSIVE, nullptr);
    rados_write_op_setxattr(make, version_attr.c_str(), kTarnVersion, std::strlen(kTarnVersion));
    rados_write_op_setxattr(make, root_attr.c_str(), empty_root.data(), empty_root.size());
    rc = rados_write_op_operate(make, io, root_object.c_str(), nullptr, 0);
    rados_release_write_op(make);
    if (rc < 0 && rc != -EEXIST) fail(rc, "cannot make the store in namespace \"" + options.ns + "\"");
    rc = GetAttr(io, root_object, RadosStore::kVersionAttr, &version);
  }
  if (rc == -ENODATA) {
    throw InvalidArgumentError(absl::StrFormat(
        "pool %s, namespace \"%s\" of %s is not a chunk store: %s has no %s attribute", options.pool,
        options.ns, cluster, root_object, RadosStore::kVersionAttr));
  }
  if (rc < 0) fail(rc, "cannot read the store's version in namespace \"" + options.ns + "\"");
  if (version != kTarnVersion) {
    throw VersionMismatchError(absl::StrFormat(
        "%s/%s holds data of version %s; this build reads version %s", options.pool, options.ns,
        version, kTarnVersion));
  }
  return std::make_shared<RadosStore>(RadosStore::Token(), options, cluster, std::move(handles));
}

}  // namespace tarn
