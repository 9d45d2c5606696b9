// LocalDatabase: the Database over a local ChunkStore; a databaseCommon
// whose successors are LocalDatabases of the same family. Thread rules as
// in database.h.
#pragma once

#include <string>
#include <utility>

#include "tarn/db/database_common.h"

namespace tarn {

class LocalDatabase final : public databaseCommon {
 public:
  LocalDatabase(databaseShared s, const Hash& rootRef) : databaseCommon(std::move(s), rootRef) {}

  std::pair<DatabasePtr, ErrorPtr> Commit(const std::string& datasetID,
                                             const Struct& commit) override;
  std::pair<DatabasePtr, ErrorPtr> Delete(const std::string& datasetID) override;

 private:
  // A sibling at the store's current root, with its datasets not loaded.
  DatabasePtr successor();
};

}  // namespace tarn
