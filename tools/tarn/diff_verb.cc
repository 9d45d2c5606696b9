// `tarn diff VALUE1 VALUE2`: the difference of two values; status 0 when they
// are equal, 1 when they differ, 2 when the diff cannot be made.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "tools/tarn/opened_database.h"
#include "tools/tarn/value_diff.h"
#include "tools/tarn/value_name.h"
#include "tools/tarn/verb.h"

namespace tarn::cli {

namespace {

struct DiffOptions {
  std::string from, to;
  bool stats = false;
};

int Diff(const DiffOptions& o) {
  const ValueName a = ParseValueName(o.from), b = ParseValueName(o.to);
  // One database named twice is opened once: a directory opens once per
  // process, and two opens of "mem" would be two stores.
  const auto start = std::chrono::steady_clock::now();
  OpenedDatabase first(a.db, {}, o.stats);
  std::optional<OpenedDatabase> second;
  if (b.db != a.db) second.emplace(b.db, OpenOptions{}, o.stats);
  Database& db_b = second ? *second->Get() : *first.Get();
  const Value va = ResolveValue(*first.Get(), a), vb = ResolveValue(db_b, b);
  const bool differ = WriteDiff(va, vb, stdout);
  if (o.stats) {
    std::fflush(stdout);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(
        stderr, "tarn diff: %llu chunks read, %.3f s\n",
        static_cast<unsigned long long>(first.ChunksRead() + (second ? second->ChunksRead() : 0)),
        seconds);
  }
  if (second) second->Close();
  first.Close();
  return differ ? 1 : 0;
}

}  // namespace

void AddDiffVerb(CLI::App& app, int* status) {
  auto o = std::make_shared<DiffOptions>();
  CLI::App* diff = app.add_subcommand(
      "diff",
      "Print the difference from the first value to the second, one line a change: "
      "\"+ PATH: V\" added, \"- PATH: V\" removed, \"~ PATH: OLD -> NEW\" modified, "
      "\"@ PATH[I]: -R +A\" a list splice followed by its items; nested maps, sets, lists and "
      "structs are compared inside (docs/cli.md). Exit status 0 when equal, 1 when different, "
      "2 on failure.");
  diff->add_option("from", o->from, "DB::NAME or DB::sha1-<hash>")->required();
  diff->add_option("to", o->to, "DB::NAME or DB::sha1-<hash>")->required();
  diff->add_flag("--stats", o->stats, "report the chunks read and the time on standard error");
  diff->callback([o, status] {
    *status = RunVerb(
        "diff", [&] { return Diff(*o); }, 2);
  });
}

}  // namespace tarn::cli
