// `tarn ds DB` and `tarn ds --delete DB::NAME`.
#include <cstdio>
#include <memory>
#include <string>

#include "tarn/collections/map.h"
#include "tarn/db/commit.h"
#include "tarn/value/value.h"
#include "tools/tarn/json_text.h"
#include "tools/tarn/opened_database.h"
#include "tools/tarn/output_buffer.h"
#include "tools/tarn/value_name.h"
#include "tools/tarn/verb.h"

namespace tarn::cli {

namespace {

struct DatasetsOptions {
  std::string target;
  bool del = false;
  bool json = false;
};

int ListDatasets(const DatasetsOptions& o) {
  // A name with "::" is turned away before a database is opened, so a forgotten --delete gets a
  // message that mentions it.
  if (o.target.find("::") != std::string::npos) {
    throw InvalidArgumentError("\"" + o.target +
                               "\" names a dataset: ds lists the datasets of "
                               "a database DB (--delete deletes DB::NAME)");
  }
  OpenedDatabase db(o.target);
  OutputBuffer out(stdout);
  db->Datasets().IterAll([&](const Value& k, const Value& head) {
    const std::string name(String(k).value());
    const std::string hash = Ref(head).TargetHash().ToString();
    if (o.json) {
      // Only the name goes through JsonQuote(); the hash is "sha1-" and hex digits, which need no
      // escaping.
      out.Append("{\"name\":" + JsonQuote(name) + ",\"head\":\"" + hash + "\"}\n");
    } else {
      out.Append(name + " " + hash + "\n");
    }
    out.MaybeFlush();
  });
  // Writes out what MaybeFlush() left in the buffer after the last dataset.
  out.Flush();
  db.Close();
  return 0;
}

int DeleteDataset(const DatasetsOptions& o) {
  const ValueName value_name = ParseDatasetName(o.target);
  OpenedDatabase db(value_name.db);
  // Repeats until a delete succeeds. Each round looks for the head again, so a dataset that
  // disappears between two attempts ends the loop with the same error as a name that was never
  // there.
  for (;;) {
    if (!db->MaybeHeadRef(value_name.dataset)) {
      throw InvalidArgumentError(value_name.text + ": no dataset " + value_name.dataset);
    }
    CommitResult<DatabasePtr> r = db->Delete(value_name.dataset);
    // Taken over before the result is tested, because both outcomes need it: a retry has to start
    // from the database that the failed attempt returned, and after a success Close() has to act
    // on the one without the dataset.
    db.Reset(r.value);
    if (r.Ok()) break;
  }
  db.Close();
  return 0;
}

}  // namespace

void AddDatasetsVerb(CLI::App& app, int* status) {
  // Shared with the callback, which runs after this function has returned.
  auto o = std::make_shared<DatasetsOptions>();
  CLI::App* ds = app.add_subcommand(
      "ds",
      "List the datasets of DB, one a line: NAME and the hash of its head commit, in "
      "name order (--json: one object a line, {\"name\":...,\"head\":...}). With --delete, "
      "delete the dataset DB::NAME (its commits stay in the store).");
  ds->add_option("target", o->target, "DB, or DB::NAME with --delete")->required();
  ds->add_flag("--delete,-d", o->del, "delete the dataset DB::NAME");
  ds->add_flag("--json", o->json, "one JSON object a line");
  ds->callback([o, status] {
    *status = RunVerb("ds", [&] { return o->del ? DeleteDataset(*o) : ListDatasets(*o); });
  });
}

}  // namespace tarn::cli
