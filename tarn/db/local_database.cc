#include "tarn/db/local_database.h"

#include <memory>

#include "tarn/store/batch_store.h"
#include "tarn/store/value_store.h"

namespace tarn::datas {

DatabasePtr LocalDatabase::successor() {
  return std::make_shared<LocalDatabase>(s_, s_.rt->Root());
}

std::pair<DatabasePtr, d::ErrorPtr> LocalDatabase::Commit(const std::string& datasetID,
                                                          const types::Struct& commit) {
  d::ErrorPtr err = doCommit(datasetID, commit);
  s_.vs->Flush();
  return {successor(), std::move(err)};
}

std::pair<DatabasePtr, d::ErrorPtr> LocalDatabase::Delete(const std::string& datasetID) {
  d::ErrorPtr err = doDelete(datasetID);
  s_.vs->Flush();
  return {successor(), std::move(err)};
}

DatabasePtr NewDatabase(std::shared_ptr<chunks::ChunkStore> cs) {
  databaseShared s{std::make_shared<cachingChunkHaver>(cs),
                   types::NewValueStore(types::NewBatchStoreAdaptor(cs)), cs};
  hash::Hash root = cs->Root();
  return std::make_shared<LocalDatabase>(std::move(s), root);
}

}  // namespace tarn::datas
