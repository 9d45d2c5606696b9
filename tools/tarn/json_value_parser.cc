/*
 * Parses one JSON text with simdjson and builds the matching value bottom up. Parse copies the
 * text into a padded buffer and hands the element it finds to Convert, which recurses into arrays
 * and objects and leaves the collected entries of an object to MakeObject. Failures go through
 * Fail, which joins the current path with the file and offset stored by Parse, so those are set
 * before anything can fail.
 */
#include "tools/tarn/json_value_parser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "tarn/base/error.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/value/struct.h"
#include "tarn/value/type_cache.h"

namespace tarn::cli {

namespace od = simdjson::ondemand;

Value JsonValueParser::Parse(std::string_view text, const JsonPath* path, uint64_t offset,
                             const std::string& file) {
  offset_ = offset;
  file_ = &file;
  const size_t n = text.size();
  // Wrapped in brackets, every value is the one element of an array
  // document, so scalars and containers are read alike.
  scratch_.resize(n + 2 + simdjson::SIMDJSON_PADDING);
  // The text 42 becomes [42], four bytes, then zeroed padding. simdjson may read past the end of
  // its input, and a reused buffer still holds older text, so the padding is cleared each time.
  scratch_[0] = '[';
  std::memcpy(scratch_.data() + 1, text.data(), n);
  scratch_[n + 1] = ']';
  std::memset(scratch_.data() + n + 2, 0, simdjson::SIMDJSON_PADDING);
  od::document doc;
  Check(parser_.iterate(simdjson::padded_string_view(scratch_.data(), n + 2, scratch_.size()))
            .get(doc),
        path);
  od::array wrapper;
  Check(doc.get_array().get(wrapper), path);
  Value out;
  for (auto element : wrapper) {
    od::value v;
    Check(element.get(v), path);
    // A null out means no element has been seen yet, which works because Convert raises on JSON
    // null instead of returning it. The text 1,2 fails here at its second element; blank text has
    // no element and fails after the loop.
    if (!out.IsNull()) Fail(path, "not one JSON value");
    out = Convert(v, path);
  }
  if (out.IsNull()) Fail(path, "not a JSON value");
  return out;
}

void JsonValueParser::Fail(const JsonPath* path, const std::string& what) {
  throw InvalidArgumentError(JsonFailureText(*file_, path, offset_, what));
}

void JsonValueParser::Check(simdjson::error_code e, const JsonPath* path) {
  if (e != simdjson::SUCCESS) Fail(path, std::string("invalid JSON: ") + simdjson::error_message(e));
}

Value JsonValueParser::Convert(od::value v, const JsonPath* path) {
  od::json_type t = od::json_type::null;
  Check(v.type().get(t), path);
  switch (t) {
    case od::json_type::array: {
      od::array a;
      Check(v.get_array().get(a), path);
      std::vector<Value> items;
      int64_t i = 0;
      for (auto element : a) {
        od::value ev;
        Check(element.get(ev), path);
        // The step lives in this stack frame only while the child is converted; the child's own
        // steps point back to it.
        const JsonPath step{path, nullptr, i++};
        items.push_back(Convert(ev, &step));
      }
      return NewList(std::move(items));
    }
    case od::json_type::object: {
      od::object obj;
      Check(v.get_object().get(obj), path);
      std::vector<std::pair<std::string, Value>> entries;
      for (auto field : obj) {
        std::string_view key;
        Check(field.unescaped_key().get(key), path);
        std::string k(key);
        od::value fv;
        Check(field.value().get(fv), path);
        const JsonPath step{path, &k, 0};
        Value converted = Convert(fv, &step);
        // step points at k, so k may be moved only once Convert has returned.
        entries.emplace_back(std::move(k), std::move(converted));
      }
      return MakeObject(std::move(entries));
    }
    case od::json_type::number: {
      double d = 0;
      // Numbers are read as doubles, so integers beyond 2^53 can round: 9007199254740993 becomes
      // 9007199254740992.
      if (v.get_double().get(d) != simdjson::SUCCESS || !std::isfinite(d)) {
        Fail(path, "number out of range");
      }
      return Number(d);
    }
    case od::json_type::string: {
      std::string_view s;
      Check(v.get_string().get(s), path);
      return String(std::string(s));
    }
    case od::json_type::boolean: {
      bool b = false;
      Check(v.get_bool().get(b), path);
      return Bool(b);
    }
    case od::json_type::null: {
      bool null = false;
      if (v.is_null().get(null) != simdjson::SUCCESS || !null) break;
      Fail(path, "null is not supported: tarn has no null value");
    }
  }
  Fail(path, "invalid JSON: not a value");
}

Value JsonValueParser::MakeObject(std::vector<std::pair<std::string, Value>> entries) {
  // all_of is true for no entries, so the emptiness test is what makes {} a map. A single key that
  // is not a field name makes the whole object a map.
  const bool as_struct = structs_ && !entries.empty() &&
                         std::all_of(entries.begin(), entries.end(),
                                     [](const auto& e) { return IsFieldName(e.first); });
  if (!as_struct) {
    std::vector<Value> kv;
    kv.reserve(2 * entries.size());
    for (auto& [k, v] : entries) {
      kv.push_back(String(std::move(k)));
      kv.push_back(std::move(v));
    }
    return NewMap(std::move(kv));
  }
  // Fields by name, the last of a repeated key kept.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  std::vector<const Type*> types;
  std::vector<Value> values;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Equal names are now adjacent and still in input order, so all but the last are skipped: b:1,
    // a:2, b:3 sorts to a:2, b:1, b:3 and leaves a:2, b:3.
    if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
    names.push_back(entries[i].first);
    types.push_back(entries[i].second.Type());
    values.push_back(std::move(entries[i].second));
  }
  return NewStructWithType(MakeStructType("", names, types), std::move(values));
}

}  // namespace tarn::cli
