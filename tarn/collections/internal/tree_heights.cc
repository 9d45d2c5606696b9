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
  if (a->IsMeta() && b->IsMeta() &&
      ShareAChild(static_cast<const MetaSequence&>(*a), static_cast<const MetaSequence&>(*b))) {
    return {0, 0};
  }
  return {Height(a, stop), Height(b, stop)};
}

}  // namespace tarn::internal
