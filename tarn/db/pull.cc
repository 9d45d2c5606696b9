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
#include "tarn/tree/blob_leaf_sequence.h"
#include "tarn/util/sync/task_pool.h"
#include "tarn/util/sync/wait_group.h"
#include "tarn/value/struct.h"
#include "tarn/value/type.h"
#include "tarn/value/type_ref.h"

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
  TypeRef held_type;  // counted: the chunk's value is gone by the end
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
  TypeRef t;
};

// Puts the chunks into the sink, and tells the sink's database that it
// holds them now. REQUIRES: sorted by height.
void PutIntoSink(Database& sink, const std::vector<HeldChunk>& chunks) {
  if (chunks.empty()) return;
  std::vector<Chunk> run;
  for (size_t i = 0; i < chunks.size(); ++i) {
    run.push_back(chunks[i].c);
    if (i + 1 == chunks.size() || chunks[i + 1].height != chunks[i].height) {
      sink.batch_store()->SchedulePutMany(run, chunks[i].height, Hints());
      run.clear();
    }
  }
  // The sink's presence cache and value store would otherwise keep their
  // answer of a moment ago, absent: a later pull would copy the chunks
  // again, and a read of one find nothing.
  if (auto* common = dynamic_cast<DatabaseCommon*>(&sink)) {
    std::vector<Hash> hs;
    std::vector<const Type*> ts;
    hs.reserve(chunks.size());
    ts.reserve(chunks.size());
    for (const HeldChunk& k : chunks) {
      hs.push_back(k.c.Hash());
      ts.push_back(k.t);
    }
    common->NoteHasMany(hs, ts);
  }
}

// Refs of one side for one worker, of one height or a run of heights, in
// HeapOrder.
struct Work {
  Side side;
  std::vector<Ref> refs;
};

// What a worker found for the refs of one Work, in order (empty once the
// pull has failed).
struct Result {
  Side side;
  std::vector<Traversal> ts;
  std::exception_ptr failure;
};

// What the calling thread shares with the workers and the senders.
struct Shared {
  Shared() : work(0), results(64) {}
  // Both hand-overs: a worker takes work only when free, and a result
  // waits for the calling thread.
  Channel<Work> work;
  Channel<Result> results;
  // Set once a failure is met: the workers answer the work still sent with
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

// Checks and decodes c, the chunk of ref read from the source.
Traversal ReadSource(const Ref& ref, const Chunk& c, const Shared& s) {
  const Hash& h = ref.TargetHash();
  if (c.IsEmpty()) {
    RaiseReport<MissingChunkError>(
        "Expected decoded chunk to be non-nil.",
        absl::StrFormat("chunk %s is not in the source database", h.ToString()));
  }
  if (const Hash got = Hash::FromData(c.Data()); got != h) {
    throw CorruptDataError(absl::StrFormat("chunk %s of the source database: its bytes hash to %s",
                                           h.ToString(), got.ToString()));
  }
  // The encoding of a blob leaf is checked whole by its shape, and refers
  // to nothing: it needs no value made of it.
  if (IsBlobLeafEncoding(c.Data())) {
    Traversal t = Read(h, {}, c.Data().size());
    t.held = c;
    t.held_height = ref.Height();
    t.held_type = BlobType();
    return t;
  }
  const Value v = DecodeValue(c, s.src_reader);
  if (v.IsNull()) {
    RaiseReport<CorruptDataError>("Expected decoded chunk to be non-nil.",
                                  absl::StrFormat("chunk %s decodes to no value", h.ToString()));
  }
  Traversal t = Read(h, v.Chunks(), c.Data().size());
  t.held = c;
  t.held_height = ref.Height();
  t.held_type = v.Type();
  return t;
}

// The source refs of one Work: one presence question to the sink and one
// read of the source for them all; the chunks that refer to nothing go
// into the sink together once all of them have passed their checks.
std::vector<Traversal> TraverseSources(const std::vector<Ref>& refs, const Shared& s) {
  std::vector<Traversal> out(refs.size());
  std::vector<Hash> hashes;
  hashes.reserve(refs.size());
  for (const Ref& r : refs) hashes.push_back(r.TargetHash());
  const std::vector<bool> present = s.sink->HasMany(hashes);
  std::vector<size_t> missing;
  std::vector<Hash> want;
  for (size_t i = 0; i < refs.size(); ++i) {
    if (present[i]) continue;
    missing.push_back(i);
    want.push_back(hashes[i]);
  }
  if (missing.empty()) return out;
  const std::vector<Chunk> chunks = s.src->batch_store()->GetMany(want);
  // A chunk the sink holds must have all of its graph there too, since a
  // walk that finds it skips what lies below: a chunk that refers to
  // others waits until the walk is done, and then goes in after those
  // below it.
  std::vector<HeldChunk> leaves;
  for (size_t k = 0; k < missing.size(); ++k) {
    Traversal& t = out[missing[k]];
    t = ReadSource(refs[missing[k]], chunks[k], s);
    if (t.reachables.empty()) {
      leaves.push_back({t.held_height, std::move(t.held), t.held_type});
      t.held = Chunk();
    }
  }
  PutIntoSink(*s.sink, leaves);
  return out;
}

Traversal TraverseSink(const Ref& ref, const Shared& s) {
  return Read(ref.TargetHash(), ReadOrRaise(*s.most_local, ref.TargetHash()).Chunks(), 0);
}

// Whether a sink ref leads to nothing: leaves of the sink refer to nothing
// the walk needs.
bool SinkIsTrivial(const Ref& ref) { return ref.Height() <= 1; }

// Whether a common ref leads to nothing: below a common chunk that is not
// a commit, everything is common.
bool CommonIsTrivial(const Ref& ref) {
  return ref.Height() <= 1 || !ref.Type()->Equals(RefOfCommitType());
}

Traversal TraverseCommon(const Ref& ref, const Shared& s) {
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

// The traversals of w's refs. Raises the first failure met.
std::vector<Traversal> TraverseWork(const Work& w, const Shared& s) {
  if (w.side == Side::kSource) return TraverseSources(w.refs, s);
  std::vector<Traversal> out;
  out.reserve(w.refs.size());
  for (const Ref& r : w.refs) {
    out.push_back(w.side == Side::kSink ? TraverseSink(r, s) : TraverseCommon(r, s));
  }
  return out;
}

void RunWorker(const std::shared_ptr<Shared>& s) {
  while (std::optional<Work> w = s->work.Receive()) {
    Result r{w->side, {}, nullptr};
    if (!s->stop.load(std::memory_order_acquire)) {
      try {
        r.ts = TraverseWork(*w, *s);
      } catch (...) {
        r.failure = std::current_exception();
      }
    }
    s->results.Send(std::move(r));
  }
  s->workers.Done();
}

// A pass with fewer refs to read than this is walked on the calling
// thread: handing it to the workers would cost more than the walk.
constexpr size_t kMinRefsForWorkers = 4;
// The refs of a side in a pass are cut into Works of at most this many,
// and at least as many Works as there are workers, times this.
constexpr size_t kMaxRefsPerWork = 512;
constexpr size_t kWorksPerWorker = 4;

class Puller {
 public:
  Puller(std::shared_ptr<Shared> s, Channel<PullProgress>* progress, int concurrency)
      : s_(std::move(s)), progress_(progress), concurrency_(static_cast<size_t>(concurrency)) {}

  void Run(const Ref& source_ref) {
    src_q_.Push(source_ref);
    if (!s_->sink_head.IsNull() && s_->src->Has(s_->sink_head.TargetHash())) {
      sink_q_.Push(s_->sink_head);
    }
    try {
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

  // The workers start with the first pass that is worth handing to them; a
  // pull that never has one (a new commit on top of the sink's head, say)
  // starts no task at all.
  void StartWorkers() {
    for (; started_ < concurrency_; ++started_) {
      s_->workers.Add(1);
      try {
        StartTask([s = s_] { RunWorker(s); });
      } catch (...) {
        s_->workers.Done();
        throw;
      }
    }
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
    // Refs that lead to nothing are answered here at once.
    std::vector<Ref> sink_reads = Partition(&plan.sink, SinkIsTrivial, Side::kSink);
    std::vector<Ref> com_reads = Partition(&plan.com, CommonIsTrivial, Side::kCommon);
    const size_t reads = plan.src.size() + sink_reads.size() + com_reads.size();
    if (failure_ || reads == 0) return;
    std::vector<Work> works;
    const bool inline_pass = reads < kMinRefsForWorkers;
    Cut(Side::kSource, std::move(plan.src), inline_pass, &works);
    Cut(Side::kSink, std::move(sink_reads), inline_pass, &works);
    Cut(Side::kCommon, std::move(com_reads), inline_pass, &works);
    if (inline_pass) {
      for (const Work& w : works) {
        if (failure_) break;
        try {
          Absorb(Result{w.side, TraverseWork(w, *s_), nullptr});
        } catch (...) {
          Fail(std::current_exception());
        }
      }
      return;
    }
    StartWorkers();
    Send(std::move(works));
    while (outstanding_ > 0) {
      std::optional<Result> r = s_->results.Receive();
      outstanding_--;
      if (r->failure) Fail(std::move(r->failure));
      if (failure_) continue;
      try {
        Absorb(std::move(*r));
      } catch (...) {
        Fail(std::current_exception());
      }
    }
  }

  // Answers the refs of *refs that lead to nothing with empty results and
  // returns the others.
  std::vector<Ref> Partition(std::vector<Ref>* refs, bool (*trivial)(const Ref&), Side side) {
    std::vector<Ref> reads;
    size_t empty = 0;
    for (Ref& r : *refs) {
      if (trivial(r)) {
        ++empty;
      } else {
        reads.push_back(std::move(r));
      }
    }
    if (empty > 0) Absorb(Result{side, std::vector<Traversal>(empty), nullptr});
    refs->clear();
    return reads;
  }

  // Cuts refs into Works, so that every worker has several to take.
  void Cut(Side side, std::vector<Ref> refs, bool one, std::vector<Work>* works) const {
    if (refs.empty()) return;
    size_t per = refs.size();
    if (!one) {
      per = (refs.size() + concurrency_ * kWorksPerWorker - 1) / (concurrency_ * kWorksPerWorker);
      per = std::clamp<size_t>(per, 1, kMaxRefsPerWork);
    }
    for (size_t i = 0; i < refs.size(); i += per) {
      const size_t n = std::min(per, refs.size() - i);
      works->push_back(Work{side, std::vector<Ref>(std::make_move_iterator(refs.begin() + i),
                                                   std::make_move_iterator(refs.begin() + i + n))});
    }
  }

  static void DropWalked(std::vector<Ref>* refs,
                         absl::flat_hash_set<Hash, std::hash<Hash>>* walked) {
    walked->reserve(walked->size() + refs->size());
    size_t kept = 0;
    for (Ref& r : *refs) {
      if (walked->insert(r.TargetHash()).second) (*refs)[kept++] = std::move(r);
    }
    refs->resize(kept);
  }

  // Feeds the works to the workers from a task of its own, so that this
  // thread takes their results meanwhile.
  void Send(std::vector<Work> works) {
    const size_t n = works.size();
    s_->senders.Add(1);
    try {
      StartTask([s = s_, works = std::move(works)]() mutable {
        for (Work& w : works) s->work.Send(std::move(w));
        s->senders.Done();
      });
    } catch (...) {
      s_->senders.Done();
      throw;
    }
    outstanding_ += n;
  }

  // Takes r's refs into the queues (moved, not copied: each copy of a ref
  // is an atomic count in its node).
  void Absorb(Result&& r) {
    for (Traversal& t : r.ts) Absorb(r.side, t);
  }

  void Absorb(Side side, Traversal& t) {
    switch (side) {
      case Side::kSource:
        reachable_.reserve(reachable_.size() + t.reachables.size());
        for (Ref& ref : t.reachables) {
          reachable_.insert(ref.TargetHash());
          src_q_.Push(std::move(ref));
        }
        if (!t.read_hash.IsEmpty()) reachable_.erase(t.read_hash);
        if (!t.held.IsEmpty()) held_.push_back({t.held_height, std::move(t.held), t.held_type});
        UpdateProgress(1, 0, t.read_bytes);
        break;
      case Side::kSink:
        for (Ref& ref : t.reachables) {
          hints_from_[ref.TargetHash()] = t.read_hash;
          sink_q_.Push(std::move(ref));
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
    PutIntoSink(*s_->sink, held_);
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
  const size_t concurrency_;
  size_t started_ = 0;  // workers started so far
  RefHeap src_q_, sink_q_;
  // Targets of refs in copied chunks that were not copied themselves.
  absl::flat_hash_set<Hash, std::hash<Hash>> reachable_;
  // For a chunk, the sink chunk in which a ref to it was found.
  absl::flat_hash_map<Hash, Hash, std::hash<Hash>> hints_from_;
  // Targets of the source and sink refs planned so far.
  absl::flat_hash_set<Hash, std::hash<Hash>> walked_src_, walked_sink_;
  std::vector<HeldChunk> held_;
  uint64_t done_count_ = 0, known_count_ = 0, done_bytes_ = 0;
  size_t outstanding_ = 0;  // works sent whose results have not come back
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
  Puller(std::move(s), progress, concurrency).Run(source_ref);
}

}  // namespace tarn
