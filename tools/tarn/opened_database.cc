#include "tools/tarn/opened_database.h"

#include "tarn/db/dataset.h"

namespace tarn::cli {

OpenedDatabase::OpenedDatabase(const std::string& name, const OpenOptions& options,
                               bool count_reads)
    : name_(name), store_(OpenStore(name, options)) {
  if (count_reads) {
    counting_ = std::make_shared<ReadCountingStore>(store_);
    store_ = counting_;
  }
  db_ = NewDatabase(store_);
}

uint64_t OpenedDatabase::ChunksRead() const { return counting_ ? counting_->ChunksRead() : 0; }

OpenedDatabase::~OpenedDatabase() {
  try {
    Close();
  } catch (...) {
    // A failure already being reported matters more than one of closing.
  }
}

Hash OpenedDatabase::CommitOnHead(const std::string& dataset, const Value& v) {
  for (;;) {
    CommitResult<Dataset> r = NewDataset(db_, dataset).Commit(v);
    db_ = r.value.Database();
    if (r.Ok()) return r.value.HeadRef().TargetHash();
    // Another commit came first; the successor is at the newest root.
  }
}

void OpenedDatabase::Close() {
  if (closed_) return;
  closed_ = true;
  db_->Close();
}

}  // namespace tarn::cli
