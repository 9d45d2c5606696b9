#include "tarn/db/local_database.h"

#include <memory>

#include "tarn/store/batch_store.h"
#include "tarn/store/value_store.h"

namespace tarn {

DatabasePtr LocalDatabase::Successor() {
  return std::make_shared<LocalDatabase>(s_, s_.rt->Root());
}

std::pair<DatabasePtr, ErrorPtr> LocalDatabase::Commit(const std::string& dataset_id,
                                                          const Struct& commit) {
  ErrorPtr err = DoCommit(dataset_id, commit);
  s_.vs->Flush();
  return {Successor(), std::move(err)};
}

std::pair<DatabasePtr, ErrorPtr> LocalDatabase::Delete(const std::string& dataset_id) {
  ErrorPtr err = DoDelete(dataset_id);
  s_.vs->Flush();
  return {Successor(), std::move(err)};
}

DatabasePtr NewDatabase(std::shared_ptr<ChunkStore> cs) {
  DatabaseShared s{std::make_shared<CachingChunkHaver>(cs),
                   NewValueStore(NewBatchStoreAdaptor(cs)), cs};
  Hash root = cs->Root();
  return std::make_shared<LocalDatabase>(std::move(s), root);
}

}  // namespace tarn
