// LocalDatabase: the Database over a local ChunkStore; a databaseCommon
// whose successors are LocalDatabases of the same family. Thread rules as
// in database.h.
#pragma once

#include <string>
#include <utility>

#include "tarn/db/database_common.h"

namespace tarn::datas {

class LocalDatabase final : public databaseCommon {
 public:
  LocalDatabase(databaseShared s, const hash::Hash& rootRef) : databaseCommon(std::move(s), rootRef) {}

  std::pair<DatabasePtr, d::ErrorPtr> Commit(const std::string& datasetID,
                                             const types::Struct& commit) override;
  std::pair<DatabasePtr, d::ErrorPtr> Delete(const std::string& datasetID) override;

 private:
  // A sibling at the store's current root, with its datasets not loaded.
  DatabasePtr successor();
};

}  // namespace tarn::datas
