#include "tarn/db/internal/pull_planning.h"

#include <utility>

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"
#include "tarn/value/type.h"

namespace tarn::internal {

namespace {

// Equals of two refs, cheaply: interned types compare by pointer, and only
// refs to one chunk at one height are compared whole.
bool SameRef(const Ref& a, const Ref& b) {
  if (RefTarget(a) != RefTarget(b) || RefHeight(a) != RefHeight(b)) return false;
  return a.Type() == b.Type() || a.Equals(b);
}

}  // namespace

BurnDownResult BurnDown(RefHeap& taller, RefHeap& shorter, uint64_t tall_height,
                        uint64_t short_height) {
  BurnDownResult out;
  // Copies of one ref (several chunks refer to one chunk) come out next to
  // each other; the walk takes the first only.
  auto take_tall = [&] {
    Ref r = taller.Pop();
    if (out.tall.empty() || !SameRef(out.tall.back(), r)) out.tall.push_back(std::move(r));
  };
  if (short_height == 0) {
    // shorter is empty: everything in taller goes, as popping would give it.
    for (Ref& r : taller.TakeAll()) {
      if (out.tall.empty() || !SameRef(out.tall.back(), r)) out.tall.push_back(std::move(r));
    }
    return out;
  }
  while (tall_height > short_height) {
    take_tall();
    tall_height = RefHeight(taller.Peek());
  }
  // The shorter side's refs of this height, sorted, matched against the
  // taller side's as both come out in HeapOrder; those not matched go back.
  std::vector<Ref> level;
  while (!shorter.Empty() && RefHeight(shorter.Peek()) == short_height) {
    level.push_back(shorter.Pop());
  }
  std::vector<Ref> unmatched;
  size_t k = 0;
  while (!taller.Empty() && RefHeight(taller.Peek()) == short_height) {
    const Ref& t = taller.Peek();
    if (k == level.size() || HeapOrder(t, level[k])) {
      take_tall();
    } else if (HeapOrder(level[k], t)) {
      if (unmatched.empty() || !SameRef(unmatched.back(), level[k])) unmatched.push_back(level[k]);
      ++k;
    } else {
      if (!SameRef(t, level[k])) {
        throw CorruptDataError(
            absl::StrFormat("two refs to chunk %s at height %d have different types: %s and %s",
                            t.TargetHash().ToString(), t.Height(), t.Type()->Describe(),
                            level[k].Type()->Describe()));
      }
      Ref common = taller.Pop();
      // Further copies on either side are the same chunk, which the common
      // ref stands for.
      while (k < level.size() && SameRef(level[k], common)) ++k;
      while (!taller.Empty() && SameRef(taller.Peek(), common)) taller.Pop();
      out.com.push_back(std::move(common));
    }
  }
  for (; k < level.size(); ++k) {
    if (unmatched.empty() || !SameRef(unmatched.back(), level[k])) unmatched.push_back(level[k]);
  }
  for (Ref& r : unmatched) shorter.Push(std::move(r));
  return out;
}

PlannedWork PlanWork(RefHeap& src_q, RefHeap& sink_q) {
  const uint64_t src_height = RefHeight(src_q.Peek());
  const uint64_t sink_height = RefHeight(sink_q.Peek());
  PlannedWork out;
  if (src_height > sink_height) {
    BurnDownResult r = BurnDown(src_q, sink_q, src_height, sink_height);
    out.src = std::move(r.tall);
    out.com = std::move(r.com);
  } else if (sink_height > src_height) {
    BurnDownResult r = BurnDown(sink_q, src_q, sink_height, src_height);
    out.sink = std::move(r.tall);
    out.com = std::move(r.com);
  } else {
    BurnDownResult r = BurnDown(src_q, sink_q, src_height, sink_height);
    out.src = std::move(r.tall);
    out.com = std::move(r.com);
    // Every common ref of this height is taken already.
    out.sink = BurnDown(sink_q, src_q, sink_height, src_height).tall;
  }
  return out;
}

}  // namespace tarn::internal
