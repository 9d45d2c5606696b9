// `tarn fsck DB`: the disk store's verification pass.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tarn/codec/human_readable.h"
#include "tarn/disk/disk_store.h"
#include "tarn/disk/verify.h"
#include "tools/tarn/stores.h"
#include "tools/tarn/verb.h"

namespace tarn::cli {

namespace {

// Filled in by the command line parser and read by Fsck once parsing is done.
struct FsckOptions {
  std::string db;
  bool quiet = false;
};

// Returns 0 when the report is clean and 1 when it lists problems; errors thrown here are left to
// RunVerb, which wraps the call.
int Fsck(const FsckOptions& o) {
  // Checked before OpenStore, so a name of another kind is refused without opening anything.
  if (!IsDirectoryName(o.db)) {
    throw InvalidArgumentError(o.db + " is not a directory store: only those have a "
                               "verification pass here");
  }
  std::shared_ptr<ChunkStore> store = OpenStore(o.db);
  // Verify works on a DiskStore, so the general store pointer is narrowed here; the cast shares
  // ownership and gives null for another store type.
  auto disk = std::dynamic_pointer_cast<DiskStore>(store);
  if (!disk) throw InvalidArgumentError(o.db + " is not a directory store");
  // The pass reports no progress of its own: a terminal hears what is
  // being checked, so that a long pass is not taken for a hang.
  if (!o.quiet && isatty(STDERR_FILENO) == 1) {
    // Goes to standard error, which keeps standard output to the problems and the summary.
    std::fprintf(stderr, "fsck   checking %s (%s on disk)\n", o.db.c_str(),
                 HumanBytes(DiskBytes(disk->Path())).c_str());
  }
  const VerifyReport r = Verify(*disk);
  // The printing below needs the report alone, so the store can be closed first.
  disk->Close();
  for (const VerifyProblem& p : r.problems) std::printf("%s\n", p.what.c_str());
  std::printf("%s chunks (%s), %s reachable from the root: %s\n",
              GroupThousands(r.chunks).c_str(), HumanBytes(r.bytes).c_str(),
              GroupThousands(r.reachable).c_str(),
              r.Ok() ? "ok" : (GroupThousands(r.problems.size()) + " problems").c_str());
  return r.Ok() ? 0 : 1;
}

}  // namespace

void AddFsckVerb(CLI::App& app, int* status) {
  auto o = std::make_shared<FsckOptions>();
  CLI::App* fsck = app.add_subcommand(
      "fsck", "Check a directory store: re-hash every chunk and walk every value reachable "
              "from the root. Prints one line per problem and a summary; exit status 1 when "
              "there are problems.");
  fsck->add_option("db", o->db, "DIR")->required();
  fsck->add_flag("--quiet,-q", o->quiet, "say nothing while checking");
  // The callback runs after this function has returned, so it shares ownership of the options;
  // status is a plain pointer and must still be valid then.
  fsck->callback([o, status] { *status = RunVerb("fsck", [&] { return Fsck(*o); }); });
}

}  // namespace tarn::cli
