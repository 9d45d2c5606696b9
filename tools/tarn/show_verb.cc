// `tarn show VALUE`: a value in its text form.
#include <cstdio>
#include <memory>
#include <string>

#include "tools/tarn/opened_database.h"
#include "tools/tarn/text_form.h"
#include "tools/tarn/value_name.h"
#include "tools/tarn/verb.h"

namespace tarn::cli {

namespace {

struct ShowOptions {
  std::string value_name;
  bool all = false;
  uint64_t limit = 20;
};

int Show(const ShowOptions& o) {
  const ValueName value_name = ParseValueName(o.value_name);
  OpenedDatabase db(value_name.db);
  const Value v = ResolveValue(*db.Get(), value_name);
  TextOptions t;
  // Zero means no limit here, as --all promises to print every entry. The option check admits only
  // positive numbers, so --limit cannot yield it, and --all wins when both are given.
  t.max_entries = o.all ? 0 : o.limit;
  WriteTextForm(v, t, stdout);
  std::fputc('\n', stdout);
  db.Close();
  return 0;
}

}  // namespace

void AddShowVerb(CLI::App& app, int* status) {
  // The options are bound to these fields now but filled in at parsing, after this function has
  // returned; the callback's copy of the pointer keeps them alive.
  auto o = std::make_shared<ShowOptions>();
  CLI::App* show = app.add_subcommand(
      "show",
      "Print a value (DB::NAME: the head's value; DB::sha1-...: any value) in its "
      "text form. A collection prints its first entries and a line \"... N more\"; a "
      "blob prints its size and hash (tarn cat writes its bytes).");
  show->add_option("value", o->value_name, "DB::NAME or DB::sha1-<hash>")->required();
  show->add_flag("--all,-a", o->all, "print every entry of every collection");
  show->add_option("--limit", o->limit, "entries printed of each collection")
      ->default_val(20)
      ->check(CLI::PositiveNumber);
  // An exception from Show reaches RunVerb first. status is a bare pointer, so its target must
  // outlive parsing.
  show->callback([o, status] { *status = RunVerb("show", [&] { return Show(*o); }); });
}

}  // namespace tarn::cli
