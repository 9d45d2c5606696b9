// The names of datasets and values on the command line:
//
//   DB::NAME             the dataset NAME of database DB; as a value, the
//                        value of its head commit
//   DB::sha1-<40 hex>    the value of that hash in DB: for a commit, the
//                        commit's value; else whatever value it is (values
//                        stored inside a chunk of another have no chunk of
//                        their own, and are not found by their hash)
//
// DB is any database name of stores.h. The last "::" separates the two
// parts, since a dataset name holds no ':' and a URL no "::". Plain values;
// any thread may use them.
#pragma once

#include <optional>
#include <string>

#include "tarn/db/database.h"
#include "tarn/hash/hash.h"
#include "tarn/value/value.h"

namespace tarn::cli {

struct ValueName {
  std::string text;     // as given
  std::string db;       // the database name
  std::string dataset;  // the dataset name; empty when hash is set
  std::optional<Hash> hash;
};

// Parses DB::NAME or DB::sha1-...; raises an InvalidArgumentError naming
// text when it has no "::", an empty side, or a NAME that is not a dataset
// name.
ValueName ParseValueName(const std::string& text);
// Parses DB::NAME only: a hash is refused.
ValueName ParseDatasetName(const std::string& text);

// The value the name names in db: the head's value of the dataset, or the value
// of the hash (a commit's value for a commit). Raises an InvalidArgumentError naming the name when
// the dataset has no head or the store holds no value of the hash.
Value ResolveValue(Database& db, const ValueName& value_name);

}  // namespace tarn::cli
