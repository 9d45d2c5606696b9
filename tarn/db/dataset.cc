#include "tarn/db/dataset.h"


#include "tarn/base/assertions.h"
#include "tarn/base/check_error.h"
#include "tarn/db/commit.h"

namespace tarn::dataset {

namespace {

// The full match of DatasetRe: one or more ASCII letters, digits, hyphens,
// underscores or slashes. Checked by hand, which accepts exactly what the
// pattern accepts without compiling it.
bool matchesIdRe(const std::string& id) {
  if (id.empty()) return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '/';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Dataset NewDataset(datas::DatabasePtr db, const std::string& datasetID) {
  d::PanicIfTrue(!matchesIdRe(datasetID), "Invalid dataset ID: %s", datasetID);
  return Dataset(std::move(db), datasetID);
}

types::Struct Dataset::Head() const {
  auto [c, found] = MaybeHead();
  d::Chk.True(found, d::Sprintf("Dataset \"%s\" does not exist", id));
  return c;
}

types::Ref Dataset::HeadRef() const {
  auto [r, found] = MaybeHeadRef();
  d::Chk.True(found, d::Sprintf("Dataset \"%s\" does not exist", id));
  return r;
}

types::Value Dataset::HeadValue() const { return Head().Get("value"); }

std::pair<types::Value, bool> Dataset::MaybeHeadValue() const {
  auto [c, found] = store->MaybeHead(id);
  if (!found) return {types::Value(), false};
  return {c.Get("value"), true};
}

std::pair<Dataset, d::ErrorPtr> Dataset::Commit(const types::Value& v) const {
  types::Set parents = types::NewSet();
  if (auto [headRef, found] = MaybeHeadRef(); found) {
    // Reading the head makes the value store know it, so the new commit,
    // which refers to it, passes the reference check even on a database
    // object that has never seen it.
    store->ReadValue(headRef.TargetHash());
    parents = parents.Insert({headRef});
  }
  return CommitWithParents(v, parents);
}

std::pair<Dataset, d::ErrorPtr> Dataset::CommitWithParents(const types::Value& v,
                                                           const types::Set& parents) const {
  types::Struct newCommit = datas::NewCommit().Set("parents", parents).Set("value", v);
  auto [newStore, err] = store->Commit(id, newCommit);
  return {Dataset(std::move(newStore), id), std::move(err)};
}

}  // namespace tarn::dataset
