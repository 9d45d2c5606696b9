// LocalDatabase: the Database over a local ChunkStore; a DatabaseCommon
// whose successors are LocalDatabases of the same family. Thread rules as
// in database.h.
#pragma once

#include <string>
#include <utility>

#include "tarn/db/database_common.h"

namespace tarn {

class LocalDatabase final : public DatabaseCommon {
 public:
  LocalDatabase(DatabaseShared s, const Hash& root_ref) : DatabaseCommon(std::move(s), root_ref) {}

  CommitResult<DatabasePtr> Commit(const std::string& dataset_id, const Struct& commit) override;
  CommitResult<DatabasePtr> Delete(const std::string& dataset_id) override;

 private:
  // A sibling at the store's current root, with its datasets not loaded.
  DatabasePtr Successor();
};

}  // namespace tarn
