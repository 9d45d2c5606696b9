/*
 * Opens a database over one chunk store; each commit or delete flushes the value store, then
 * returns a new database sharing the same state.
 */
#include "tarn/db/local_database.h"

#include <memory>

#include "tarn/store/batch_store.h"
#include "tarn/store/batch_store_adaptor.h"
#include "tarn/store/value_store.h"

namespace tarn {

DatabasePtr LocalDatabase::Successor() {
  return std::make_shared<LocalDatabase>(s_, s_.rt->Root());
}

CommitResult<DatabasePtr> LocalDatabase::Commit(const std::string& dataset_id,
                                                const Struct& commit) {
  CommitStatus status = DoCommit(dataset_id, commit);
  s_.vs->Flush();
  // Built whatever the status, so a refused commit also yields a database at the root read now.
  return {Successor(), status};
}

CommitResult<DatabasePtr> LocalDatabase::Delete(const std::string& dataset_id) {
  CommitStatus status = DoDelete(dataset_id);
  s_.vs->Flush();
  return {Successor(), status};
}

DatabasePtr NewDatabase(std::shared_ptr<ChunkStore> cs) {
  // Presence checks, values and root all go through the same cs.
  DatabaseShared s{std::make_shared<CachingChunkHaver>(cs), NewValueStore(NewBatchStoreAdaptor(cs)),
                   cs};
  Hash root = cs->Root();
  return std::make_shared<LocalDatabase>(std::move(s), root);
}

}  // namespace tarn
