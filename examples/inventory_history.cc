// A first program on tarn: keep an inventory (item name -> struct Item) in a
// dataset of an in-memory database, change it, and walk its history.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "tarn/base/error.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/codec/human_readable.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/db/database.h"
#include "tarn/db/dataset.h"
#include "tarn/value/struct.h"
#include "tarn/value/type_cache.h"
#include "tarn/value/value.h"

namespace {

// struct Item { count: Number, price: Number }; field names sorted.
tarn::Struct NewItem(double count, double price) {
  static const tarn::Type* const kItem =
      tarn::MakeStructType("Item", {"count", "price"}, {tarn::NumberType(), tarn::NumberType()});
  return tarn::NewStructWithType(kItem, {tarn::Number(count), tarn::Number(price)});
}

// Commits v and returns the dataset that now holds it; a failed commit is
// reported and ends the program.
tarn::Dataset CommitOrExit(const tarn::Dataset& ds, const tarn::Value& v) {
  tarn::CommitResult<tarn::Dataset> r = ds.Commit(v);
  if (!r.Ok()) {
    std::fprintf(stderr, "commit failed: %s\n", tarn::CommitStatusText(r.status));
    std::exit(1);
  }
  return r.value;
}

}  // namespace

int main() {
  try {
    tarn::DatabasePtr db = tarn::NewDatabase(tarn::NewMemoryStore());
    tarn::Dataset ds = tarn::NewDataset(db, "inventory");

    // Version 1: two items.
    tarn::Map stock = tarn::NewMap(
        {tarn::String("apple"), NewItem(10, 0.5), tarn::String("pear"), NewItem(4, 0.75)});
    ds = CommitOrExit(ds, stock);

    // Version 2: read it back, sell three apples, add plums.
    tarn::Map current(ds.HeadValue());
    tarn::Struct apple(current.Get(tarn::String("apple")));
    double apples = tarn::Number(apple.Get("count")).value();
    current = current.Set(tarn::String("apple"), apple.Set("count", tarn::Number(apples - 3)))
                  .Set(tarn::String("plum"), NewItem(12, 0.2));
    ds = CommitOrExit(ds, current);

    // The history, newest first: each commit's value and the way to its
    // parent.
    std::optional<tarn::Struct> commit = ds.MaybeHead();
    for (int version = 2; commit; --version) {
      std::printf("version %d, commit %s:\n%s\n", version, commit->Hash().ToString().c_str(),
                  tarn::HumanReadableText(commit->Get("value")).c_str());
      tarn::Set parents(commit->Get("parents"));
      if (parents.Empty()) break;
      tarn::Ref parent(parents.First());
      commit = tarn::Struct(db->ReadValue(parent.TargetHash()));
    }
    return 0;
  } catch (const tarn::Error& e) {
    std::fprintf(stderr, "inventory_history: %s\n", e.Message().c_str());
    return 2;
  }
}
