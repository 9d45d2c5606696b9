#include "tarn/db/dataset.h"


#include "tarn/base/assertions.h"
#include "tarn/base/check_error.h"
#include "tarn/db/commit.h"

namespace tarn {

namespace {

// The full match of kDatasetRe: one or more ASCII letters, digits, hyphens,
// underscores or slashes. Checked by hand, which accepts exactly what the
// pattern accepts without compiling it.
bool MatchesIdRe(const std::string& id) {
  if (id.empty()) return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '/';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Dataset NewDataset(DatabasePtr db, const std::string& dataset_id) {
  PanicIfTrue(!MatchesIdRe(dataset_id), "Invalid dataset ID: %s", dataset_id);
  return Dataset(std::move(db), dataset_id);
}

Struct Dataset::Head() const {
  auto [c, found] = MaybeHead();
  Chk.True(found, Sprintf("Dataset \"%s\" does not exist", id_));
  return c;
}

Ref Dataset::HeadRef() const {
  auto [r, found] = MaybeHeadRef();
  Chk.True(found, Sprintf("Dataset \"%s\" does not exist", id_));
  return r;
}

Value Dataset::HeadValue() const { return Head().Get("value"); }

std::pair<Value, bool> Dataset::MaybeHeadValue() const {
  auto [c, found] = store_->MaybeHead(id_);
  if (!found) return {Value(), false};
  return {c.Get("value"), true};
}

std::pair<Dataset, ErrorPtr> Dataset::Commit(const Value& v) const {
  Set parents = NewSet();
  if (auto [headRef, found] = MaybeHeadRef(); found) {
    // Reading the head makes the value store know it, so the new commit,
    // which refers to it, passes the reference check even on a database
    // object that has never seen it.
    store_->ReadValue(headRef.TargetHash());
    parents = parents.Insert({headRef});
  }
  return CommitWithParents(v, parents);
}

std::pair<Dataset, ErrorPtr> Dataset::CommitWithParents(const Value& v,
                                                           const Set& parents) const {
  Struct new_commit = NewCommit().Set("parents", parents).Set("value", v);
  auto [newStore, err] = store_->Commit(id_, new_commit);
  return {Dataset(std::move(newStore), id_), std::move(err)};
}

}  // namespace tarn
