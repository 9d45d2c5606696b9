/*
 * Splits command-line text into a database name and either a hash or a dataset name, then reads
 * the value meant. Parsing opens no database and sets exactly one of hash and dataset.
 * ResolveValue relies on that: it tests the hash first and otherwise looks up the dataset's head.
 */
#include "tools/tarn/spec.h"

#include <regex>

#include "tarn/base/error.h"
#include "tarn/db/commit.h"
#include "tarn/db/dataset.h"
#include "tarn/value/struct.h"

namespace tarn::cli {

ValueSpec ParseValueSpec(const std::string& text) {
  // The last separator counts, so a database name may itself contain one: "a::b::c" gives database
  // "a::b" and name "c".
  const size_t at = text.rfind("::");
  if (at == std::string::npos) {
    throw InvalidArgumentError("\"" + text + "\" is not DB::NAME or DB::sha1-<hash>");
  }
  ValueSpec s;
  s.text = text;
  s.db = text.substr(0, at);
  const std::string name = text.substr(at + 2);
  if (s.db.empty()) throw InvalidArgumentError("\"" + text + "\" names no database");
  if (name.empty()) throw InvalidArgumentError("\"" + text + "\" names no dataset or hash");
  // 45 is the 5 characters of "sha1-" plus 40 digits. A name of this shape that fails to parse is
  // refused, while one of another length is tried as a dataset name.
  if (name.rfind("sha1-", 0) == 0 && name.size() == 45) {
    s.hash = Hash::MaybeParse(name);
    if (!s.hash) throw InvalidArgumentError("\"" + text + "\": malformed hash " + name);
    return s;
  }
  static const std::regex kName(kDatasetRe);
  if (!std::regex_match(name, kName)) {
    throw InvalidArgumentError("\"" + text + "\": invalid dataset name \"" + name + "\"");
  }
  s.dataset = name;
  return s;
}

ValueSpec ParseDatasetSpec(const std::string& text) {
  ValueSpec s = ParseValueSpec(text);
  if (s.hash) throw InvalidArgumentError("\"" + text + "\" names a hash, not a dataset");
  return s;
}

Value ResolveValue(Database& db, const ValueSpec& spec) {
  if (spec.hash) {
    Value v = db.ReadValue(*spec.hash);
    if (v.IsNull()) throw InvalidArgumentError(spec.text + ": no value " + spec.hash->ToString());
    // A commit stands for its value, as a dataset stands for its head's.
    if (v.Kind() == kStructKind && v.Type() == CommitType()) return Struct(v).Get("value");
    return v;
  }
  std::optional<Struct> head = db.MaybeHead(spec.dataset);
  if (!head) throw InvalidArgumentError(spec.text + ": dataset " + spec.dataset + " has no head");
  return head->Get("value");
}

}  // namespace tarn::cli
