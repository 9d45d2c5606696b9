#include "tarn/db/pull.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"
#include "tarn/base/error.h"
#include "tarn/codec/decode.h"
#include "tarn/collections/set.h"
#include "tarn/db/commit.h"
#include "tarn/db/database_common.h"
#include "tarn/db/internal/pull_planning.h"
#include "tarn/db/local_database.h"
#include "tarn/db/ref_heap.h"
#include "tarn/store/batch_store.h"
#include "tarn/util/sync/task_pool.h"
#include "tarn/util/sync/wait_group.h"
#include "tarn/value/struct.h"

namespace tarn {

namespace {

enum class Side { kSource, kSink, kCommon };

// What a worker found for one ref.
struct Traversal {
  Hash read_hash;               // the chunk read; empty when none was
  std::vector<Ref> reachables;  // its refs that the walk follows
  uint64_t read_bytes = 0;      // bytes copied
  // A copied chunk that refers to others, held back until the end of the
  // pull (empty when there is none), with its height and its value's type.
  Chunk held;
  uint64_t held_height = 0;
  const Type* held_type = nullptr;
};

Traversal Read(const Hash& h, std::vector<Ref> reachables, uint64_t bytes) {
  Traversal t;
  t.read_hash = h;
  t.reachables = std::move(reachables);
  t.read_bytes = bytes;
  return t;
}

// A chunk held back for the end of the pull.
struct HeldChunk {
  uint64_t height;
  Chunk c;
  const Type* t;
};

// Puts c into the sink, and tells the sink's database that it holds it now.
void PutIntoSink(Database& sink, const Chunk& c, uint64_t height, const Type* t) {
  sink.batch_store()->SchedulePut(c, height, Hints());
  // The sink's presence cache and value store would otherwise keep their
  // answer of a moment ago, absent: a later pull would copy the chunk
  // again, and a read of it find nothing.
  if (auto* common = dynamic_cast<DatabaseCommon*>(&sink)) common->NoteHas(c.Hash(), t);
}

struct Work {
  Side side;
  Ref ref;
};

struct Result {
  Side side;
  Traversal t;
  std::exception_ptr failure;
};

// What the calling thread shares with the workers and the senders.
struct Shared {
  Shared() : work(0), results(0) {}
  // Both hand-overs: a worker takes a ref only when free, and a result
  // waits for the calling thread.
  Channel<Work> work;
  Channel<Result> results;
  // Set once a failure is met: the workers answer the refs still sent with
  // empty results.
  std::atomic<bool> stop{false};
  WaitGroup workers;
  WaitGroup senders;

  DatabasePtr src;
  DatabasePtr sink;
  DatabasePtr most_local;  // the sink when it is local, else the source
  ValueReaderPtr src_reader;
  Ref sink_head;
};

Value ReadOrRaise(Database& db, const Hash& h) {
  Value v = db.ReadValue(h);
  if (v.IsNull()) {
    throw MissingChunkError(absl::StrFormat("pull: chunk %s not found", h.ToString()));
  }
  return v;
}

Traversal TraverseSource(const Ref& ref, const Shared& s) {
  const Hash& h = ref.TargetHash();
  if (s.sink->Has(h)) return {};
  const Chunk c = s.src->batch_store()->Get(h);
  if (c.IsEmpty()) {
    RaiseReport<MissingChunkError>(
        "Expected decoded chunk to be non-nil.",
        absl::StrFormat("chunk %s is not in the source database", h.ToString()));
  }
  if (const Hash got = Hash::FromData(c.Data()); got != h) {
    throw CorruptDataError(absl::StrFormat("chunk %s of the source database: its bytes hash to %s",
                                           h.ToString(), got.ToString()));
  }
  const Value v = DecodeValue(c, s.src_reader);
  if (v.IsNull()) {
    RaiseReport<CorruptDataError>("Expected decoded chunk to be non-nil.",
                                  absl::StrFormat("chunk %s decodes to no value", h.ToString()));
  }
  Traversal t = Read(h, v.Chunks(), c.Data().size());
  // A chunk the sink holds must have all of its graph there too, since a
  // walk that finds it skips what lies below: a chunk that refers to
  // others waits until the walk is done, and then goes in after those
  // below it.
  if (t.reachables.empty()) {
    PutIntoSink(*s.sink, c, ref.Height(), v.Type());
  } else {
    t.held = c;
    t.held_height = ref.Height();
    t.held_type = v.Type();
  }
  return t;
}

Traversal TraverseSink(const Ref& ref, const Shared& s) {
  // Leaves of the sink refer to nothing the walk needs.
  if (ref.Height() <= 1) return {};
  return Read(ref.TargetHash(), ReadOrRaise(*s.most_local, ref.TargetHash()).Chunks(), 0);
}

Traversal TraverseCommon(const Ref& ref, const Shared& s) {
  // Below a common chunk that is not a commit, everything is common.
  if (ref.Height() <= 1 || !ref.Type()->Equals(RefOfCommitType())) return {};
  const Value v = ReadOrRaise(*s.most_local, ref.TargetHash());
  if (v.Kind() != kStructKind) {
    throw CorruptDataError(
        absl::StrFormat("pull: commit %s is not a Struct", ref.TargetHash().ToString()));
  }
  const Struct commit(v);
  std::vector<Ref> chunks = commit.Chunks();
  // The sink's head: its parents are the sink's history, which is not
  // walked.
  if (!s.sink_head.IsNull() && ref.Equals(s.sink_head)) {
    const Set parents(commit.Get("parents"));
    for (size_t i = 0; i < chunks.size();) {
      if (parents.Has(chunks[i])) {
        chunks[i] = std::move(chunks.back());
        chunks.pop_back();
      } else {
        ++i;
      }
    }
  }
  return Read(ref.TargetHash(), std::move(chunks), 0);
}

void RunWorker(const std::shared_ptr<Shared>& s) {
  while (std::optional<Work> w = s->work.Receive()) {
    Result r{w->side, {}, nullptr};
    if (!s->stop.load(std::memory_order_acquire)) {
      try {
        switch (w->side) {
          case Side::kSource:
            r.t = TraverseSource(w->ref, *s);
            break;
          case Side::kSink:
            r.t = TraverseSink(w->ref, *s);
            break;
          case Side::kCommon:
            r.t = TraverseCommon(w->ref, *s);
            break;
        }
      } catch (...) {
        r.failure = std::current_exception();
      }
    }
    s->results.Send(std::move(r));
  }
  s->workers.Done();
}

class Puller {
 public:
  Puller(std::shared_ptr<Shared> s, Channel<PullProgress>* progress)
      : s_(std::move(s)), progress_(progress) {}

  void Run(const Ref& source_ref, int concurrency) {
    src_q_.Push(source_ref);
    if (!s_->sink_head.IsNull() && s_->src->Has(s_->sink_head.TargetHash())) {
      sink_q_.Push(s_->sink_head);
    }
    try {
      for (int i = 0; i < concurrency; ++i) {
        s_->workers.Add(1);
        try {
          StartTask([s = s_] { RunWorker(s); });
        } catch (...) {
          s_->workers.Done();
          throw;
        }
      }
      while (!failure_ && !src_q_.Empty()) Pass();
      if (!failure_) {
        s_->sink->batch_store()->AddHints(CollectHints());
        PutHeldChunks();
      }
    } catch (...) {
      Fail(std::current_exception());
    }
    Shutdown();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void Fail(std::exception_ptr e) {
    if (!failure_) failure_ = std::move(e);
    s_->stop.store(true, std::memory_order_release);
  }

  void Pass() {
    internal::PlannedWork plan = internal::PlanWork(src_q_, sink_q_);
    // A pass takes every source ref taller than the sink's tallest, of
    // several heights, so a chunk may be met again in a later pass, by a
    // ref from a chunk read meanwhile; it is walked once.
    DropWalked(&plan.src, &walked_src_);
    DropWalked(&plan.sink, &walked_sink_);
    if (!plan.src.empty() || !plan.com.empty()) {
      UpdateProgress(0, plan.src.size() + plan.com.size(), 0);
    }
    Send(Side::kSource, std::move(plan.src));
    Send(Side::kSink, std::move(plan.sink));
    Send(Side::kCommon, std::move(plan.com));
    while (outstanding_ > 0) {
      std::optional<Result> r = s_->results.Receive();
      outstanding_--;
      if (r->failure) Fail(std::move(r->failure));
      if (failure_) continue;
      try {
        Absorb(*r);
      } catch (...) {
        Fail(std::current_exception());
      }
    }
  }

  static void DropWalked(std::vector<Ref>* refs,
                         absl::flat_hash_set<Hash, std::hash<Hash>>* walked) {
    size_t kept = 0;
    for (Ref& r : *refs) {
      if (walked->insert(r.TargetHash()).second) (*refs)[kept++] = std::move(r);
    }
    refs->resize(kept);
  }

  // Feeds refs to the workers from a task of its own, so that this thread
  // takes their results meanwhile.
  void Send(Side side, std::vector<Ref> refs) {
    if (refs.empty()) return;
    const size_t n = refs.size();
    s_->senders.Add(1);
    StartTask([s = s_, side, refs = std::move(refs)] {
      for (const Ref& r : refs) s->work.Send(Work{side, r});
      s->senders.Done();
    });
    outstanding_ += n;
  }

  void Absorb(const Result& r) {
    const Traversal& t = r.t;
    switch (r.side) {
      case Side::kSource:
        for (const Ref& ref : t.reachables) {
          src_q_.Push(ref);
          reachable_.insert(ref.TargetHash());
        }
        if (!t.read_hash.IsEmpty()) reachable_.erase(t.read_hash);
        if (!t.held.IsEmpty()) held_.push_back({t.held_height, t.held, t.held_type});
        UpdateProgress(1, 0, t.read_bytes);
        break;
      case Side::kSink:
        for (const Ref& ref : t.reachables) {
          sink_q_.Push(ref);
          hints_from_[ref.TargetHash()] = t.read_hash;
        }
        break;
      case Side::kCommon: {
        const bool head_of_sink =
            !s_->sink_head.IsNull() && t.read_hash == s_->sink_head.TargetHash();
        for (const Ref& ref : t.reachables) {
          sink_q_.Push(ref);
          if (!head_of_sink) src_q_.Push(ref);
          hints_from_[ref.TargetHash()] = t.read_hash;
        }
        UpdateProgress(1, 0, t.read_bytes);
        break;
      }
    }
  }

  void UpdateProgress(uint64_t done, uint64_t known, uint64_t bytes) {
    if (progress_ == nullptr) return;
    done_count_ += done;
    known_count_ += known;
    done_bytes_ += bytes;
    progress_->Send(PullProgress{done_count_, known_count_ + src_q_.Len(), done_bytes_});
  }

  // The sink chunks in which refs to the chunks that copied chunks refer to,
  // but that were not copied, were found.
  Hints CollectHints() const {
    Hints hints;
    for (const Hash& h : reachable_) {
      if (auto it = hints_from_.find(h); it != hints_from_.end()) hints.insert(it->second);
    }
    return hints;
  }

  // The chunks held back, lowest first, so that each goes in after every
  // chunk it refers to.
  void PutHeldChunks() {
    std::stable_sort(held_.begin(), held_.end(),
                     [](const HeldChunk& a, const HeldChunk& b) { return a.height < b.height; });
    for (const HeldChunk& k : held_) PutIntoSink(*s_->sink, k.c, k.height, k.t);
    held_.clear();
  }

  // Takes every result still owed (the workers answer at once once stopped),
  // then ends the workers and waits for every task.
  void Shutdown() {
    s_->stop.store(true, std::memory_order_release);
    for (; outstanding_ > 0; outstanding_--) s_->results.Receive();
    s_->work.Close();
    s_->workers.Wait();
    s_->senders.Wait();
    s_->results.Close();
  }

  std::shared_ptr<Shared> s_;
  Channel<PullProgress>* progress_;
  RefHeap src_q_, sink_q_;
  // Targets of refs in copied chunks that were not copied themselves.
  absl::flat_hash_set<Hash, std::hash<Hash>> reachable_;
  // For a chunk, the sink chunk in which a ref to it was found.
  absl::flat_hash_map<Hash, Hash, std::hash<Hash>> hints_from_;
  // Targets of the source and sink refs planned so far.
  absl::flat_hash_set<Hash, std::hash<Hash>> walked_src_, walked_sink_;
  std::vector<HeldChunk> held_;
  uint64_t done_count_ = 0, known_count_ = 0, done_bytes_ = 0;
  size_t outstanding_ = 0;
  std::exception_ptr failure_;
};

}  // namespace

void Pull(const DatabasePtr& src, const DatabasePtr& sink, const Ref& source_ref,
          const Ref& sink_head, int concurrency, Channel<PullProgress>* progress) {
  if (source_ref.IsNull()) throw InvalidArgumentError("Pull of the null ref");
  if (concurrency < 1) {
    throw InvalidArgumentError(
        absl::StrFormat("Pull with concurrency %d; at least 1", concurrency));
  }
  Chk.True(src != nullptr && sink != nullptr, "Pull needs two databases");
  auto s = std::make_shared<Shared>();
  s->src = src;
  s->sink = sink;
  s->most_local = dynamic_cast<LocalDatabase*>(sink.get()) != nullptr ? sink : src;
  s->src_reader = src;
  s->sink_head = sink_head;
  Puller(std::move(s), progress).Run(source_ref, concurrency);
}

}  // namespace tarn
