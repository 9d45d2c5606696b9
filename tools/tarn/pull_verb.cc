// `tarn pull SRC::NAME DST::NAME`: copies what DST lacks of SRC::NAME's
// head and makes it DST::NAME's head.
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tarn/db/dataset.h"
#include "tarn/db/pull.h"
#include "tarn/util/sync/channel.h"
#include "tools/tarn/opened_database.h"
#include "tools/tarn/progress.h"
#include "tools/tarn/value_name.h"
#include "tools/tarn/verb.h"

namespace tarn::cli {

namespace {

constexpr int kPullConcurrency = 8;
constexpr size_t kProgressQueue = 1024;

struct PullOptions {
  std::string from, to;
  bool quiet = false;
};

int RunPull(const PullOptions& o) {
  const ValueName src = ParseDatasetName(o.from), dst = ParseDatasetName(o.to);
  OpenedDatabase from(src.db);
  std::optional<OpenedDatabase> to_db;
  if (dst.db != src.db) to_db.emplace(dst.db, OpenOptions{.create = true});
  OpenedDatabase& to = to_db ? *to_db : from;
  const std::optional<Ref> head = from->MaybeHeadRef(src.dataset);
  if (!head) throw InvalidArgumentError(src.text + ": dataset " + src.dataset + " has no head");

  // The pull runs on a task of its own; this thread draws its progress and
  // watches for an interruption, which it passes on by closing the
  // progress queue: the pull's next report then fails, and the pull stops
  // with the sink's head where it was (every chunk copied so far has its
  // whole graph in the sink).
  Channel<PullProgress> progress(kProgressQueue);
  std::optional<CommitResult<Dataset>> result;
  std::exception_ptr failure;
  const Dataset sink = NewDataset(to.Get(), dst.dataset);
  const DatabasePtr source = from.Get();
  std::thread task([&] {
    try {
      result = sink.Pull(source, *head, kPullConcurrency, &progress);
    } catch (...) {
      failure = std::current_exception();
    }
    progress.Close();
  });
  ProgressBar bar("pull", "chunks", o.quiet);
  for (;;) {
    std::optional<PullProgress> p = progress.TryReceive();
    if (p) {
      bar.Update(p->done_count, p->known_count, p->done_bytes);
      continue;
    }
    if (progress.Closed()) {
      while ((p = progress.TryReceive())) bar.Update(p->done_count, p->known_count, p->done_bytes);
      break;
    }
    if (InterruptRequested()) {
      progress.Close();
      while (progress.TryReceive()) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  task.join();
  bar.Finish();
  if (failure) std::rethrow_exception(failure);
  ThrowIfInterrupted();
  if (result->status == CommitStatus::kMergeNeeded) {
    throw InvalidArgumentError(dst.text + ": its head is not an ancestor of " + src.text +
                               "'s head; the head was not moved");
  }
  to.Reset(result->value.Database());
  if (to_db) to_db->Close();
  from.Close();
  std::printf("%s\n", head->TargetHash().ToString().c_str());
  return 0;
}

}  // namespace

void AddPullVerb(CLI::App& app, int* status) {
  auto o = std::make_shared<PullOptions>();
  CLI::App* pull = app.add_subcommand(
      "pull",
      "Copy what DST lacks of the head of SRC::NAME and make it the head of DST::NAME "
      "(which must be an ancestor of it, or absent). Any two databases: directories, "
      "servers, memory. Prints the new head commit's hash.");
  pull->add_option("from", o->from, "SRC::NAME")->required();
  pull->add_option("to", o->to, "DST::NAME")->required();
  pull->add_flag("--quiet,-q", o->quiet, "no progress bar");
  pull->callback([o, status] {
    CatchInterrupts();
    *status = RunVerb("pull", [&] { return RunPull(*o); });
  });
}

}  // namespace tarn::cli
