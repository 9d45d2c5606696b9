#include "tarn/db/local_database.h"

#include <memory>

#include "tarn/store/batch_store.h"
#include "tarn/store/value_store.h"

namespace tarn {

DatabasePtr LocalDatabase::successor() {
  return std::make_shared<LocalDatabase>(s_, s_.rt->Root());
}

std::pair<DatabasePtr, ErrorPtr> LocalDatabase::Commit(const std::string& datasetID,
                                                          const Struct& commit) {
  ErrorPtr err = doCommit(datasetID, commit);
  s_.vs->Flush();
  return {successor(), std::move(err)};
}

std::pair<DatabasePtr, ErrorPtr> LocalDatabase::Delete(const std::string& datasetID) {
  ErrorPtr err = doDelete(datasetID);
  s_.vs->Flush();
  return {successor(), std::move(err)};
}

DatabasePtr NewDatabase(std::shared_ptr<ChunkStore> cs) {
  databaseShared s{std::make_shared<cachingChunkHaver>(cs),
                   NewValueStore(NewBatchStoreAdaptor(cs)), cs};
  Hash root = cs->Root();
  return std::make_shared<LocalDatabase>(std::move(s), root);
}

}  // namespace tarn
