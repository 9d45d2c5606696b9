/*
 * Splits a command-line name into a database and either a dataset or a hash, then looks up the
 * value it stands for. ParseValueName fills exactly one of hash and dataset, and ResolveValue
 * relies on that to choose between reading by hash and reading the dataset's head.
 */
#include "tools/tarn/value_name.h"

#include <regex>

#include "tarn/base/error.h"
#include "tarn/db/commit.h"
#include "tarn/db/dataset.h"
#include "tarn/value/struct.h"

namespace tarn::cli {

ValueName ParseValueName(const std::string& text) {
  const size_t at = text.rfind("::");
  if (at == std::string::npos) {
    throw InvalidArgumentError("\"" + text + "\" is not DB::NAME or DB::sha1-<hash>");
  }
  ValueName s;
  s.text = text;
  s.db = text.substr(0, at);
  const std::string name = text.substr(at + 2);
  if (s.db.empty()) throw InvalidArgumentError("\"" + text + "\" names no database");
  if (name.empty()) throw InvalidArgumentError("\"" + text + "\" names no dataset or hash");
  // 45 is the 5 characters of "sha1-" plus 40 hex digits. A name with that prefix but another
  // length is not taken for a hash and goes on to the dataset check.
  if (name.rfind("sha1-", 0) == 0 && name.size() == 45) {
    s.hash = Hash::MaybeParse(name);
    if (!s.hash) throw InvalidArgumentError("\"" + text + "\": malformed hash " + name);
    return s;
  }
  // Compiled on the first use and then kept; regex_match accepts only a match of the whole name.
  static const std::regex kName(kDatasetRe);
  if (!std::regex_match(name, kName)) {
    throw InvalidArgumentError("\"" + text + "\": invalid dataset name \"" + name + "\"");
  }
  s.dataset = name;
  return s;
}

ValueName ParseDatasetName(const std::string& text) {
  ValueName s = ParseValueName(text);
  if (s.hash) throw InvalidArgumentError("\"" + text + "\" names a hash, not a dataset");
  return s;
}

Value ResolveValue(Database& db, const ValueName& value_name) {
  if (value_name.hash) {
    Value v = db.ReadValue(*value_name.hash);
    if (v.IsNull())
      throw InvalidArgumentError(value_name.text + ": no value " + value_name.hash->ToString());
    // A commit stands for its value, as a dataset stands for its head's.
    if (v.Kind() == kStructKind && v.Type() == CommitType()) return Struct(v).Get("value");
    return v;
  }
  std::optional<Struct> head = db.MaybeHead(value_name.dataset);
  if (!head)
    throw InvalidArgumentError(value_name.text + ": dataset " + value_name.dataset +
                               " has no head");
  return head->Get("value");
}

}  // namespace tarn::cli
