// `tarn log DB::NAME`: the commits from the head backwards.
#include <cstdio>
#include <memory>
#include <queue>
#include <string>
#include <unordered_set>
#include <vector>

#include "tarn/collections/set.h"
#include "tarn/tree/collection.h"
#include "tarn/value/struct.h"
#include "tools/tarn/json_text.h"
#include "tools/tarn/opened_database.h"
#include "tools/tarn/text_form.h"
#include "tools/tarn/value_diff.h"
#include "tools/tarn/value_name.h"
#include "tools/tarn/verb.h"

namespace tarn::cli {

namespace {

struct LogOptions {
  std::string value_name;
  // A negative count means no limit; 0 lists nothing.
  int64_t max_count = -1;
  bool diff = false;
  bool json = false;
};

// Taller refs first: a commit's ref is taller than those of all its
// ancestors, so every commit comes before its parents. Ties by hash.
struct TallerFirst {
  // priority_queue puts the greatest element on top, so the shorter ref compares as less: of
  // heights 3 and 5, the 5 comes out first. For equal heights the hashes are compared the other
  // way round, which brings out the smaller hash first.
  bool operator()(const Ref& a, const Ref& b) const {
    if (a.Height() != b.Height()) return a.Height() < b.Height();
    return b.TargetHash() < a.TargetHash();
  }
};

// The parents come in the set's iteration order, and PrintCommit takes the first of them as the
// one to diff against.
std::vector<Ref> Parents(const Struct& commit) {
  std::vector<Ref> out;
  Set(commit.Get("parents")).IterAll([&](const Value& p) { out.push_back(Ref(p)); });
  return out;
}

void PrintCommit(Database& db, const Hash& hash, const Struct& commit, const LogOptions& o) {
  const Value v = commit.Get("value");
  const std::vector<Ref> parents = Parents(commit);
  std::string out;
  if (o.json) {
    out = "{\"commit\":\"" + hash.ToString() + "\",\"parents\":[";
    for (size_t i = 0; i < parents.size(); ++i) {
      if (i > 0) out += ",";
      out += "\"" + parents[i].TargetHash().ToString() + "\"";
    }
    out += "],\"value\":\"" + v.Hash().ToString() +
           "\",\"type\":" + JsonQuote(OneLineType(v.Type())) + ",\"size\":";
    // An empty SizeText marks a value without a size, written as null; Len is asked only of the
    // others.
    const std::string size = SizeText(v);
    out += size.empty() ? "null" : std::to_string(Collection(v).Len());
    out += "}\n";
  } else {
    out = "commit " + hash.ToString() + "\n";
    for (const Ref& p : parents) out += "parent " + p.TargetHash().ToString() + "\n";
    out += "value  " + OneLineType(v.Type());
    const std::string size = SizeText(v);
    if (!size.empty()) out += ", " + size;
    out += "\n";
  }
  std::fputs(out.c_str(), stdout);
  // A diff is plain text, so it is left out under --json to keep to one object a line.
  if (o.diff && !o.json) {
    if (parents.empty()) {
      std::fputs("  (first commit)\n", stdout);
    } else {
      const Struct first(parents.front().TargetValue(db));
      WriteDiff(first.Get("value"), v, stdout, "  ");
    }
  }
  if (!o.json) std::fputc('\n', stdout);
}

// Walks the commit graph from the head, loading a commit only when its turn comes, so a small
// max_count reads little of a long history. A dataset without a head fails even when max_count is
// 0.
int Log(const LogOptions& o) {
  const ValueName value_name = ParseDatasetName(o.value_name);
  OpenedDatabase db(value_name.db);
  std::optional<Ref> head = db->MaybeHeadRef(value_name.dataset);
  if (!head)
    throw InvalidArgumentError(value_name.text + ": dataset " + value_name.dataset +
                               " has no head");
  std::priority_queue<Ref, std::vector<Ref>, TallerFirst> queue;
  std::unordered_set<Hash> seen;
  queue.push(*head);
  // Hashes are marked when queued, not when printed, so an ancestor reached through two children
  // enters the queue once.
  seen.insert(head->TargetHash());
  int64_t printed = 0;
  while (!queue.empty() && (o.max_count < 0 || printed < o.max_count)) {
    ThrowIfInterrupted();
    const Ref r = queue.top();
    queue.pop();
    const Value cv = r.TargetValue(*db.Get());
    // A null value is reported as a missing commit here, before a Struct is built on it.
    if (cv.IsNull()) throw MissingChunkError("commit " + r.TargetHash().ToString() + " not found");
    const Struct commit(cv);
    PrintCommit(*db.Get(), r.TargetHash(), commit, o);
    ++printed;
    for (const Ref& p : Parents(commit)) {
      if (seen.insert(p.TargetHash()).second) queue.push(p);
    }
  }
  db.Close();
  return 0;
}

}  // namespace

void AddLogVerb(CLI::App& app, int* status) {
  auto o = std::make_shared<LogOptions>();
  CLI::App* log = app.add_subcommand(
      "log",
      "List the commits of DB::NAME from the head backwards: each commit's hash, its "
      "parents, and its value's type and size (docs/cli.md has the format; --json: one "
      "object a line).");
  log->add_option("dataset", o->value_name, "DB::NAME")->required();
  // The check applies to counts given on the command line; without the option the default of -1
  // stays and Log runs unlimited.
  log->add_option("-n,--max-count", o->max_count, "list at most N commits")
      ->check(CLI::NonNegativeNumber);
  log->add_flag("--diff,-p", o->diff, "also show each commit's changes against its first parent");
  log->add_flag("--json", o->json, "one JSON object a line");
  log->callback([o, status] { *status = RunVerb("log", [&] { return Log(*o); }); });
}

}  // namespace tarn::cli
