#include "tarn/collections/internal/tree_heights.h"

#include <algorithm>
#include <vector>

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"
#include "tarn/hash/hash.h"
#include "tarn/tree/meta_sequence.h"
#include "tarn/value/kind.h"
#include "tarn/value/type.h"

namespace tarn::internal {

namespace {

bool ShareAChild(const MetaSequence& a, const MetaSequence& b) {
  std::vector<Hash> hs;
  hs.reserve(a.Tuples().size());
  for (const MetaTuple& t : a.Tuples()) hs.push_back(t.ref.TargetHash());
  std::sort(hs.begin(), hs.end());
  for (const MetaTuple& t : b.Tuples()) {
    if (std::binary_search(hs.begin(), hs.end(), t.ref.TargetHash())) return true;
  }
  return false;
}

int Height(SequencePtr s, StopPoll stop) {
  int h = 1;
  while (s->IsMeta()) {
    if (h == kMaxTreeHeight) {
      throw CorruptDataError(absl::StrFormat("diff: a %s tree deeper than %d levels",
                                             KindToString(s->Type()->Kind()), kMaxTreeHeight));
    }
    stop.Check();
    s = s->GetChildSequence(0);
    h++;
  }
  return h;
}

}  // namespace

std::pair<int, int> RelativeHeights(const SequencePtr& a, const SequencePtr& b, StopPoll stop) {
  // Down the first children of both trees at once, until the two nodes share
  // a child (one level, so the trees are of one height) or one is a leaf.
  // Two first children that are equal would have been a shared child one
  // level up, so no node both trees hold is loaded here.
  SequencePtr x = a;
  SequencePtr y = b;
  for (int depth = 1;; ++depth) {
    const bool xm = x->IsMeta();
    const bool ym = y->IsMeta();
    if (!xm && !ym) return {0, 0};
    if (!xm) return {0, Height(y, stop) - 1};
    if (!ym) return {Height(x, stop) - 1, 0};
    if (ShareAChild(static_cast<const MetaSequence&>(*x), static_cast<const MetaSequence&>(*y))) {
      return {0, 0};
    }
    if (depth == kMaxTreeHeight) {
      throw CorruptDataError(absl::StrFormat("diff: a %s tree deeper than %d levels",
                                             KindToString(x->Type()->Kind()), kMaxTreeHeight));
    }
    stop.Check();
    x = x->GetChildSequence(0);
    y = y->GetChildSequence(0);
  }
}

}  // namespace tarn::internal
