// `tarn import DB::NAME FILE.json` and `tarn export VALUE`.
#include <cstdio>
#include <memory>
#include <string>

#include "tools/tarn/input_file.h"
#include "tools/tarn/json_export.h"
#include "tools/tarn/json_import.h"
#include "tools/tarn/opened_database.h"
#include "tools/tarn/progress.h"
#include "tools/tarn/value_name.h"
#include "tools/tarn/verb.h"

namespace tarn::cli {

namespace {

struct ImportOptions {
  std::string dataset;
  std::string file;
  bool structs = false;
  bool quiet = false;
};

// The head moves only after the whole value has been imported, and the hash is printed only after
// Close, so a printed hash means that closing raised nothing.
int Import(const ImportOptions& o) {
  const ValueName value_name = ParseDatasetName(o.dataset);
  InputFile in(o.file);
  OpenedDatabase db(value_name.db, {.create = true});
  ProgressBar progress("import", "bytes", o.quiet);
  JsonImportOptions io;
  io.structs = o.structs;
  // The bytes read serve both as the amount done and as the bytes moved, from which the bar works
  // out its rate. The captured references stay valid because ImportJson is called within their
  // scope.
  io.on_read = [&](uint64_t read) { progress.Update(read, in.Size(), read); };
  const Value v = ImportJson(in, *db.Get(), io);
  progress.Finish();
  // This is the last check before the head moves: an interrupt raised here leaves the dataset's
  // head as it was.
  ThrowIfInterrupted();
  const Hash commit = db.CommitOnHead(value_name.dataset, v);
  db.Close();
  std::printf("%s\n", commit.ToString().c_str());
  return 0;
}

struct ExportOptions {
  std::string value_name;
};

// Opens without the create option that Import sets. Close is called explicitly because the
// destructor swallows whatever closing raises.
int Export(const ExportOptions& o) {
  const ValueName value_name = ParseValueName(o.value_name);
  OpenedDatabase db(value_name.db);
  ExportJson(ResolveValue(*db.Get(), value_name), stdout);
  db.Close();
  return 0;
}

}  // namespace

// Parsing fills the options and runs the callback after this function has returned, so the
// callback shares ownership of o. status is a bare pointer and must outlive the parse.
void AddImportVerb(CLI::App& app, int* status) {
  auto o = std::make_shared<ImportOptions>();
  CLI::App* import = app.add_subcommand(
      "import",
      "Commit the value of a JSON file (standard input for -) to DB::NAME, on top of its head: "
      "arrays become lists, objects maps from strings (or structs, --structs), numbers, strings "
      "and booleans the primitives; null is refused (docs/cli.md). Prints the new head commit's "
      "hash.");
  import->add_option("dataset", o->dataset, "DB::NAME")->required();
  import->add_option("file", o->file, "the JSON file, or - for standard input")->required();
  import->add_flag("--structs", o->structs,
                   "objects whose keys are all field names become structs");
  import->add_flag("--quiet,-q", o->quiet, "no progress bar");
  import->callback([o, status] {
    CatchInterrupts();
  *status = RunVerb("import", [&] { return Import(*o); });
});
}  // namespace tarn::cli

void AddExportVerb(CLI::App& app, int* status) {
  auto o = std::make_shared<ExportOptions>();
  CLI::App* exp = app.add_subcommand(
      "export",
      "Write a value as JSON to standard output; sets, blobs, refs, types and maps "
      "of other keys become tagged objects (docs/cli.md).");
  exp->add_option("value", o->value_name, "DB::NAME or DB::sha1-<hash>")->required();
  exp->callback([o, status] { *status = RunVerb("export", [&] { return Export(*o); }); });
}

}  // namespace tarn::cli
