#include "tarn/rados/rados_store.h"

#include <rados/librados.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"
#include "tarn/util/sync/channel.h"

namespace tarn {

namespace internal {

// What a read of a chunk asks for at first; a larger chunk takes a second
// read for the rest.
constexpr size_t kFirstReadBytes = 64 << 10;

// A chunk write under way: its operation, its completion and the chunk.
struct PendingWrite {
  rados_write_op_t op;
  rados_completion_t done;
  Hash hash;
};

// Read buffers of kFirstReadBytes kept between reads, so that a GetMany
// allocates none once the store has served one as deep.
class BufferPool {
 public:
  std::vector<std::unique_ptr<char[]>> Take(size_t n) {
    std::vector<std::unique_ptr<char[]>> out;
    out.reserve(n);
    {
      MutexLock l(mu_);
      while (out.size() < n && !free_.empty()) {
        out.push_back(std::move(free_.back()));
        free_.pop_back();
      }
    }
    while (out.size() < n) out.emplace_back(new char[kFirstReadBytes]);
    return out;
  }
  void Give(std::vector<std::unique_ptr<char[]>>& buffers) {
    MutexLock l(mu_);
    for (auto& b : buffers) free_.push_back(std::move(b));
    buffers.clear();
  }

 private:
  Mutex mu_;
  std::vector<std::unique_ptr<char[]>> free_ ABSL_GUARDED_BY(mu_);
};

// Buffers of the pool for the length of one call.
struct BufferLease {
  BufferLease(BufferPool& pool, size_t n) : pool(pool), buffers(pool.Take(n)) {}
  BufferLease(const BufferLease&) = delete;
  BufferLease& operator=(const BufferLease&) = delete;
  ~BufferLease() { pool.Give(buffers); }
  BufferPool& pool;
  std::vector<std::unique_ptr<char[]>> buffers;
};

struct RadosHandles {
  rados_t cluster = nullptr;
  rados_ioctx_t io = nullptr;
  // The chunk writes not yet known to be stored, oldest first, at most
  // max_in_flight; the failure of one already reaped, when one failed.
  Mutex write_mu;
  std::deque<PendingWrite> writes ABSL_GUARDED_BY(write_mu);
  std::optional<std::pair<Hash, int>> write_failure ABSL_GUARDED_BY(write_mu);
  BufferPool buffers;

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

// The completions of one run of operations, by slot: a completion's
// callback (on a librados thread) sends its slot's number. The channel
// holds as many as there are slots, so the callback never waits.
struct SlotTag {
  std::shared_ptr<Channel<size_t>> done;
  size_t slot = 0;
};

void SendCompletion(rados_completion_t, void* arg) {
  const SlotTag& tag = *static_cast<const SlotTag*>(arg);
  // The copy keeps the channel alive until Send has returned, although the
  // run may end as soon as it has the slot.
  std::shared_ptr<Channel<size_t>> done = tag.done;
  done->Send(tag.slot);
}

// Runs the operations 0 .. n-1 with up to depth in flight, starting the
// next one whenever any completes (not in waves). issue(i, slot, c) starts
// operation i in slot (below depth; an operation's buffers may be its
// slot's) with completion c and returns librados's code for the start;
// done(i, slot, rc) takes its result and returns true when the operation
// goes on in its slot (issue is then called again for the same i and slot),
// false when it is finished. A failure (of a start or of done) stops
// further starts; the operations under way are waited for, since their
// buffers belong to the caller, and then the first failure is raised.
template <typename Issue, typename Done>
void RunInFlight(size_t n, size_t depth, Issue issue, Done done) {
  depth = std::min(depth, n);
  if (depth == 0) return;
  auto completions = std::make_shared<Channel<size_t>>(depth);
  std::vector<SlotTag> tags(depth);
  std::vector<size_t> op_of(depth);
  std::vector<rados_completion_t> pending(depth, nullptr);
  std::vector<size_t> free_slots;
  for (size_t s = depth; s-- > 0;) {
    tags[s] = {completions, s};
    free_slots.push_back(s);
  }
  std::exception_ptr failure;
  size_t in_flight = 0;
  // Takes the result rc of the operation in slot s; true when it goes on.
  auto take = [&](size_t s, int rc) {
    if (failure) return false;
    try {
      return done(op_of[s], s, rc);
    } catch (...) {
      failure = std::current_exception();
      return false;
    }
  };
  // Starts the operation of slot s; false when it could not start (its
  // result is taken then).
  auto start = [&](size_t s) {
    for (;;) {
      rados_completion_t c = nullptr;
      int rc = rados_aio_create_completion2(&tags[s], SendCompletion, &c);
      if (rc >= 0) rc = issue(op_of[s], s, c);
      if (rc >= 0) {
        pending[s] = c;
        ++in_flight;
        return true;
      }
      if (c != nullptr) rados_aio_release(c);
      if (!take(s, rc)) return false;
    }
  };
  size_t next = 0;
  while (true) {
    while (!failure && next < n && !free_slots.empty()) {
      const size_t s = free_slots.back();
      free_slots.pop_back();
      op_of[s] = next++;
      if (!start(s)) free_slots.push_back(s);
    }
    if (in_flight == 0) break;
    const size_t s = *completions->Receive();
    --in_flight;
    const int rc = rados_aio_get_return_value(pending[s]);
    rados_aio_release(pending[s]);
    pending[s] = nullptr;
    if (!take(s, rc) || !start(s)) free_slots.push_back(s);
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
  internal::RadosHandles& h = *handles_;
  {
    MutexLock w(h.write_mu);
    DrainWritesOf(h, hs, options_, cluster_);
  }
  // What one slot of the window reads: a first read of up to
  // kFirstReadBytes into a buffer of the store's, with the object's size;
  // for a larger chunk, a second read of the rest straight into its bytes.
  struct Slot {
    char* buf = nullptr;
    rados_read_op_t op = nullptr;
    std::string oid;
    std::string data;
    uint64_t size = 0;
    time_t mtime = 0;
    size_t bytes_read = 0;
    int stat_rc = 0;
    int read_rc = 0;
    bool rest = false;
  };
  const size_t depth = std::min(options_.max_in_flight, hs.size());
  std::vector<Slot> slots(depth);
  internal::BufferLease lease(h.buffers, depth);
  for (size_t s = 0; s < depth; ++s) slots[s].buf = lease.buffers[s].get();
  std::vector<Chunk> out(hs.size());
  rados_ioctx_t io = h.io;
  auto release = [](Slot& s) {
    if (s.op != nullptr) rados_release_read_op(s.op);
    s.op = nullptr;
  };
  try {
    RunInFlight(
        hs.size(), depth,
        [&](size_t i, size_t slot, rados_completion_t c) {
          Slot& s = slots[slot];
          if (s.rest) {
            const size_t have = s.bytes_read;
            return rados_aio_read(io, s.oid.c_str(), c, s.data.data() + have, s.data.size() - have,
                                  have);
          }
          s.oid = hs[i].ToString();
          s.op = rados_create_read_op();
          rados_read_op_stat(s.op, &s.size, &s.mtime, &s.stat_rc);
          rados_read_op_read(s.op, 0, internal::kFirstReadBytes, s.buf, &s.bytes_read, &s.read_rc);
          const int rc = rados_aio_read_op_operate(s.op, io, c, s.oid.c_str(), 0);
          if (rc < 0) release(s);
          return rc;
        },
        [&](size_t i, size_t slot, int rc) {
          Slot& s = slots[slot];
          if (s.rest) {
            s.rest = false;
            if (rc < 0) Raise(rc, "reading chunk " + s.oid);
            s.data.resize(s.bytes_read + static_cast<size_t>(rc));
          } else {
            release(s);
            if (rc == -ENOENT) return false;
            if (rc >= 0 && s.read_rc < 0) rc = s.read_rc;
            if (rc < 0) Raise(rc, "reading chunk " + s.oid);
            if (s.size > s.bytes_read) {
              // The rest of a chunk larger than the first read, in the same
              // slot, while the other slots go on.
              s.data.resize(s.size);
              std::memcpy(s.data.data(), s.buf, s.bytes_read);
              s.rest = true;
              return true;
            }
            s.data.assign(s.buf, s.bytes_read);
          }
          out[i] = Checked(hs[i], std::move(s.data));
          s.data = std::string();
          return false;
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
  struct Slot {
    std::string oid;
    uint64_t size = 0;
    time_t mtime = 0;
  };
  std::vector<Slot> slots(std::min(options_.max_in_flight, hs.size()));
  std::vector<bool> out(hs.size());
  rados_ioctx_t io = handles_->io;
  RunInFlight(
      hs.size(), slots.size(),
      [&](size_t i, size_t slot, rados_completion_t c) {
        Slot& s = slots[slot];
        s.oid = hs[i].ToString();
        return rados_aio_stat(io, s.oid.c_str(), c, &s.size, &s.mtime);
      },
      [&](size_t i, size_t, int rc) {
        if (rc == -ENOENT) return false;
        if (rc < 0) Raise(rc, "looking up chunk " + hs[i].ToString());
        out[i] = true;
        return false;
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
