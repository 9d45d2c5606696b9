// DiffItem<C>: one item of a diff's change queue: a change (a Splice or a
// ValueChanged), or the failure that ended the diff. A failure is always the
// last item before the queue closes.
//
//   auto changes = std::make_shared<SpliceChannel>(16);
//   DiffTask diff = current.Diff(last, changes);
//   while (std::optional<DiffItem<Splice>> item = changes->Receive()) {
//     const Splice& s = item->Get();  // raises the diff's failure, if any
//     ...
//   }
//
// A plain immutable value; any thread may copy and read it, and Get may
// raise the same failure on several threads.
#pragma once

#include <exception>
#include <memory>
#include <utility>

#include "tarn/collections/splice.h"
#include "tarn/collections/value_changed.h"
#include "tarn/util/sync/channel.h"

namespace tarn {

template <class C>
class DiffItem {
 public:
  explicit DiffItem(C change) : change_(std::move(change)) {}
  // The item that carries the failure e. REQUIRES: e not null.
  static DiffItem Failure(std::exception_ptr e) {
    DiffItem item;
    item.failure_ = std::move(e);
    return item;
  }

  bool Failed() const { return failure_ != nullptr; }
  // The failure that ended the diff; null for a change.
  const std::exception_ptr& failure() const { return failure_; }
  // The change. Raises the diff's failure (a MissingChunkError for a chunk
  // the store lacks, ...) when the item carries one.
  const C& Get() const {
    if (failure_) std::rethrow_exception(failure_);
    return change_;
  }

 private:
  DiffItem() = default;
  C change_{};
  std::exception_ptr failure_;
};

// The change queues of list diffs and of set and map diffs.
using SpliceChannel = Channel<DiffItem<Splice>>;
using SpliceChannelPtr = std::shared_ptr<SpliceChannel>;
using ChangeChannel = Channel<DiffItem<ValueChanged>>;
using ChangeChannelPtr = std::shared_ptr<ChangeChannel>;

}  // namespace tarn
