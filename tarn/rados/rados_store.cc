#include "tarn/rados/rados_store.h"

#include <rados/librados.hpp>
#include <sys/types.h>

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

// A chunk write under way: its completion and the chunk.
struct PendingWrite {
  librados::AioCompletion* done;
  Hash hash;
};

struct RadosHandles {
  librados::Rados rados;
  librados::IoCtx io;
  // The chunk writes not yet known to be stored, oldest first, at most
  // max_in_flight; the failure of one already reaped, when one failed.
  Mutex write_mu;
  std::deque<PendingWrite> writes ABSL_GUARDED_BY(write_mu);
  std::optional<std::pair<Hash, int>> write_failure ABSL_GUARDED_BY(write_mu);
};

}  // namespace internal

namespace {

std::string ErrnoText(int rc) { return std::strerror(rc < 0 ? -rc : rc); }

librados::bufferlist BufferOf(std::string_view s) {
  librados::bufferlist bl;
  bl.append(s.data(), static_cast<unsigned>(s.size()));
  return bl;
}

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
  w.done->wait_for_complete();
  const int rc = w.done->get_return_value();
  w.done->release();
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

// Runs the operations 0 .. n-1 with at most depth in flight: issue(i, c)
// starts operation i with completion c and returns librados's code for the
// start; done(i, rc) takes its result, in the order of i. A failure (of a
// start or of done) stops further starts; the operations under way are
// waited for, since their buffers belong to the caller, and then the first
// failure is raised.
template <typename Issue, typename Done>
void RunInFlight(size_t n, size_t depth, Issue issue, Done done) {
  std::deque<std::pair<size_t, librados::AioCompletion*>> pending;
  std::exception_ptr failure;
  size_t next = 0;
  while (next < n || !pending.empty()) {
    while (!failure && next < n && pending.size() < depth) {
      librados::AioCompletion* c = librados::Rados::aio_create_completion();
      const int rc = issue(next, c);
      if (rc < 0) {
        c->release();
        try {
          done(next, rc);
        } catch (...) {
          failure = std::current_exception();
        }
      } else {
        pending.emplace_back(next, c);
      }
      ++next;
    }
    if (failure) next = n;
    if (pending.empty()) continue;
    auto [i, c] = pending.front();
    pending.pop_front();
    c->wait_for_complete();
    const int rc = c->get_return_value();
    c->release();
    if (failure) continue;
    try {
      done(i, rc);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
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
  std::vector<Chunk> out(hs.size());
  std::vector<librados::bufferlist> bufs(hs.size());
  librados::IoCtx& io = handles_->io;
  RunInFlight(
      hs.size(), options_.max_in_flight,
      [&](size_t i, librados::AioCompletion* c) {
        // A length of 0 reads the whole object.
        return io.aio_read(hs[i].ToString(), c, &bufs[i], 0, 0);
      },
      [&](size_t i, int rc) {
        if (rc == -ENOENT) return;
        if (rc < 0) Raise(rc, "reading chunk " + hs[i].ToString());
        std::string data = bufs[i].to_str();
        bufs[i].clear();
        out[i] = Checked(hs[i], std::move(data));
      });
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
  librados::IoCtx& io = handles_->io;
  RunInFlight(
      hs.size(), options_.max_in_flight,
      [&](size_t i, librados::AioCompletion* c) {
        return io.aio_stat(hs[i].ToString(), c, &sizes[i], &times[i]);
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
    librados::ObjectWriteOperation op;
    // create() makes a zero-length chunk an object too, so Has finds it.
    op.create(false);
    op.write_full(BufferOf(c.Data()));
    librados::AioCompletion* done = librados::Rados::aio_create_completion();
    const int rc = h.io.aio_operate(c.Hash().ToString(), done, &op);
    if (rc < 0) {
      done->release();
      h.write_failure.emplace(c.Hash(), rc);
      break;
    }
    h.writes.push_back({done, c.Hash()});
  }
  if (h.write_failure) DrainWrites(h, options_, cluster_);
  return BackpressureError();
}

Hash RadosStore::Root() {
  ReaderLock l(mu_);
  CheckOpen();
  librados::bufferlist bl;
  const int rc = handles_->io.getxattr(std::string(kRootObject), std::string(kRootAttr).c_str(), bl);
  if (rc < 0) Raise(rc, "reading the root");
  const std::string text = bl.to_str();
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
  const std::string attr(kRootAttr);
  librados::ObjectWriteOperation op;
  op.cmpxattr(attr.c_str(), LIBRADOS_CMPXATTR_OP_EQ, BufferOf(last.ToString()));
  op.setxattr(attr.c_str(), BufferOf(current.ToString()));
  const int rc = handles_->io.operate(std::string(kRootObject), &op);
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
  std::exception_ptr failure;
  {
    MutexLock w(h->write_mu);
    try {
      DrainWrites(*h, options_, cluster_);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  h->io.close();
  h->rados.shutdown();
  if (failure) std::rethrow_exception(failure);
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
  librados::Rados& rados = handles->rados;
  const std::string conf_name =
      options.conf_path.empty() ? std::string("the default configuration") : options.conf_path;
  int rc = rados.init2(("client." + options.client_id).c_str(), "ceph", 0);
  if (rc < 0) {
    throw IoError(absl::StrFormat("cannot make a RADOS client for %s: %s", conf_name, ErrnoText(rc)));
  }
  rc = rados.conf_read_file(options.conf_path.empty() ? nullptr : options.conf_path.c_str());
  if (rc < 0) {
    throw IoError(absl::StrFormat("cannot read the RADOS configuration %s: %s", conf_name,
                                  ErrnoText(rc)));
  }
  std::string mon_host;
  rados.conf_get("mon_host", mon_host);
  const std::string cluster =
      absl::StrFormat("RADOS cluster %s (%s)", mon_host.empty() ? "?" : mon_host, conf_name);
  // librados waits for ever by default; every wait of this store is bounded.
  const std::string seconds = std::to_string(options.timeout.count());
  for (const char* option : {"client_mount_timeout", "rados_mon_op_timeout", "rados_osd_op_timeout"}) {
    rados.conf_set(option, seconds.c_str());
  }
  auto fail = [&](int code, const std::string& what) {
    std::string text = absl::StrFormat("%s, pool %s: %s: %s", cluster, options.pool, what,
                                       ErrnoText(code));
    if (code == -ETIMEDOUT) {
      text += absl::StrFormat(" (no answer within %d s)", options.timeout.count());
    }
    throw IoError(text);
  };
  rc = rados.connect();
  if (rc < 0) fail(rc, "cannot connect");
  rc = rados.ioctx_create(options.pool.c_str(), handles->io);
  if (rc == -ENOENT) {
    throw InvalidArgumentError(
        absl::StrFormat("%s has no pool %s", cluster, options.pool));
  }
  if (rc < 0) fail(rc, "cannot open the pool");
  librados::IoCtx& io = handles->io;
  io.set_namespace(options.ns);

  const std::string root_object(RadosStore::kRootObject);
  const std::string version_attr(RadosStore::kVersionAttr);
  const std::string root_attr(RadosStore::kRootAttr);
  librados::bufferlist version;
  rc = io.getxattr(root_object, version_attr.c_str(), version);
  if (rc == -ENOENT) {
    if (!options.create_if_missing) {
      throw InvalidArgumentError(absl::StrFormat("pool %s, namespace \"%s\" of %s holds no chunk store",
                                                 options.pool, options.ns, cluster));
    }
    // Exclusive: of two clients making the store at once, one makes it and
    // the other reads what it made.
    librados::ObjectWriteOperation make;
    make.create(true);
    make.setxattr(version_attr.c_str(), BufferOf(kTarnVersion));
    make.setxattr(root_attr.c_str(), BufferOf(kEmptyHash.ToString()));
    rc = io.operate(root_object, &make);
    if (rc < 0 && rc != -EEXIST) fail(rc, "cannot make the store in namespace \"" + options.ns + "\"");
    version.clear();
    rc = io.getxattr(root_object, version_attr.c_str(), version);
  }
  if (rc == -ENODATA) {
    throw InvalidArgumentError(absl::StrFormat(
        "pool %s, namespace \"%s\" of %s is not a chunk store: %s has no %s attribute", options.pool,
        options.ns, cluster, root_object, version_attr));
  }
  if (rc < 0) fail(rc, "cannot read the store's version in namespace \"" + options.ns + "\"");
  if (version.to_str() != kTarnVersion) {
    throw VersionMismatchError(
        absl::StrFormat("%s/%s holds data of version %s; this build reads version %s", options.pool,
                        options.ns, version.to_str(), kTarnVersion));
  }
  return std::make_shared<RadosStore>(RadosStore::Token(), options, cluster, std::move(handles));
}

}  // namespace tarn
