/*
 * Turns JSON text into values, choosing between two routes at each array or object it meets.
 * ParseValue measures the value at the cursor; one that ends within the window goes to ParseWhole,
 * which parses a copy with simdjson and builds the result through Convert. A longer container goes
 * to StreamArray or StreamObject, which call ParseValue again for their elements. Measuring leaves
 * the cursor in place, so either route starts at the value's first byte. One parser and one
 * scratch buffer serve all whole parses, so each must finish before the next begins.
 */
#include "tools/tarn/json_import.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "simdjson.h"
#include "tarn/base/error.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/tree/boundary_checker.h"
#include "tarn/tree/indexed_meta_sequence.h"
#include "tarn/tree/sequence_chunker.h"
#include "tarn/value/struct.h"
#include "tarn/value/type_cache.h"
#include "tools/tarn/json_text.h"

namespace tarn::cli {

namespace {

namespace od = simdjson::ondemand;

// Bytes asked of the file at a time.
constexpr size_t kReadSize = size_t{1} << 20;
// Large arrays and objects nested deeper than this are refused (small ones
// are bounded by simdjson's own depth limit).
constexpr int kMaxStreamDepth = 512;
// No number or literal is longer.
constexpr size_t kMaxScalar = 4096;

// Decides both how a key looks in a path and whether an object can be a struct: "a_1" passes,
// while "", "1a" and "b c" do not. The casts are needed because the character functions are
// undefined for negative values.
bool IsFieldName(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

// A step of a JSON path: a key, or (key null) an index.
struct PathNode {
  // Nodes live in the stack frames of the recursive parse and point at their callers' nodes, so
  // they are valid only while those calls run. No path text is built unless something fails.
  const PathNode* parent;
  const std::string* key;
  int64_t index;
};

// The links run from the leaf to the root, so the steps are gathered first and written in reverse.
// Key a, then key "b c", then index 1 gives $.a["b c"][1].
std::string PathText(const PathNode* p) {
  std::vector<const PathNode*> steps;
  for (; p != nullptr; p = p->parent) steps.push_back(p);
  std::string out = "$";
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    const PathNode* s = *it;
    if (s->key == nullptr) {
      out += "[" + std::to_string(s->index) + "]";
    } else if (IsFieldName(*s->key)) {
      out += "." + *s->key;
    } else {
      out += "[" + JsonQuote(*s->key) + "]";
    }
  }
  return out;
}

// The file seen through a window that slides and grows as values need.
class Input {
 public:
  // Both arguments are kept as references and must outlive this object.
  Input(InputFile& file, const std::function<void(uint64_t)>& on_read)
      : file_(file), on_read_(on_read) {}

  // Makes n bytes past the cursor available; false when the input ends
  // first.
  bool Ensure(size_t n) {
    while (len_ - at_ < n && !eof_) ReadMore(n);
    return len_ - at_ >= n;
  }
  // The pointer holds until the next Ensure or SkipSpace, either of which may move or reallocate
  // the buffer.
  const char* Data() const { return buf_.data() + at_; }
  size_t Available() const { return len_ - at_; }
  void Advance(size_t n) { at_ += n; }
  // The cursor's position in the whole input: base_ counts the bytes already dropped from the
  // front of the buffer.
  uint64_t Offset() const { return base_ + at_; }
  const std::string& Name() const { return file_.Name(); }

  // Also returns at the end of the input, so callers use Ensure(1) before they look at a
  // character.
  void SkipSpace() {
    for (;;) {
      while (at_ < len_) {
        const char c = buf_[at_];
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
        ++at_;
      }
      if (!Ensure(1)) return;
    }
  }

 private:
  void ReadMore(size_t n) {
    // Slides the unread bytes to the front. Adding at_ to base_ as it drops to 0 leaves Offset
    // unchanged.
    if (at_ > 0) {
      std::memmove(buf_.data(), buf_.data() + at_, len_ - at_);
      base_ += at_;
      len_ -= at_;
      at_ = 0;
    }
    // Leaves at least kReadSize free after the bytes held, so a read is not asked for zero bytes
    // and its 0 can mean the end. With 3 MiB held and 4 MiB wanted, the buffer grows to 5 MiB.
    if (buf_.size() < std::max(n, len_) + kReadSize) buf_.resize(std::max(n, len_) + kReadSize);
    const size_t r = file_.Read(buf_.data() + len_, buf_.size() - len_);
    if (r == 0) eof_ = true;
    len_ += r;
    read_ += r;
    if (on_read_) on_read_(read_);
  }

  InputFile& file_;
  const std::function<void(uint64_t)>& on_read_;
  std::vector<char> buf_;
  size_t at_ = 0, len_ = 0;
  uint64_t base_ = 0, read_ = 0;
  bool eof_ = false;
};

// The reader that leaves of a streamed list keep: the store, not owned (it
// outlives the import's value, as ImportJson requires).
class BorrowedReader final : public ValueReader {
 public:
  explicit BorrowedReader(ValueReader& r) : r_(r) {}
  Value ReadValue(const Hash& h) override { return r_.ReadValue(h); }
  size_t ReadValues(std::span<const Hash> hs, Value* out) override {
    return r_.ReadValues(hs, out);
  }

 private:
  ValueReader& r_;
};

// A large object's map, folded into the store a batch of entries at a time
// so that only one batch and the path to the changed chunks are in memory.
class MapFolder {
 public:
  // The batch is counted in entries.
  MapFolder(ValueReadWriter& vrw, size_t batch) : vrw_(vrw), batch_(batch) {}

  void Add(Value key, Value value) {
    kv_.push_back(std::move(key));
    kv_.push_back(std::move(value));
    // Keys and values alternate in kv_, so a batch of 64 entries is full at 128 elements.
    if (kv_.size() >= 2 * batch_) Fold();
  }

  Map Done() {
    // Fewer entries than one batch: nothing was folded, and the map is built directly.
    if (!acc_) return NewMap(std::move(kv_));
    if (!kv_.empty()) acc_ = acc_->SetM(kv_);
    return *acc_;
  }

 private:
  void Fold() {
    // Later batches are set over the map so far, so a key repeated in a later batch replaces the
    // earlier value.
    acc_ = acc_ ? acc_->SetM(kv_) : NewMap(std::move(kv_));
    // Needed in both cases: SetM leaves the entries in place, and a moved-from vector has no
    // promised content.
    kv_.clear();
    // Writing the map and reading it back by its hash replaces the map just built with one that
    // draws on the store, which keeps memory bounded between batches.
    const Ref r = vrw_.WriteValue(*acc_);
    acc_ = Map(vrw_.ReadValue(r.TargetHash()));
  }

  ValueReadWriter& vrw_;
  const size_t batch_;
  std::vector<Value> kv_;
  std::optional<Map> acc_;
};

class Importer {
 public:
  Importer(InputFile& file, ValueReadWriter& vrw, const JsonImportOptions& o)
      : in_(file, o.on_read),
        vrw_(vrw),
        o_(o),
        reader_(std::make_shared<BorrowedReader>(vrw)) {}

  Value Run() {
    // ParseValue stops right after the value, so only white space may remain. For "[1] [2]" the
    // cursor is at byte 3 after the first array, and the failure names byte 4.
    Value v = ParseValue(nullptr, 0);
    in_.SkipSpace();
    if (in_.Ensure(1)) Fail(nullptr, in_.Offset(), "text after the value");
    return v;
  }

 private:
  [[noreturn]] void Fail(const PathNode* path, uint64_t offset, const std::string& what) {
    throw InvalidArgumentError(in_.Name() + ": " + PathText(path) + " (byte " +
                               std::to_string(offset) + "): " + what);
  }

  Value ParseValue(const PathNode* path, int depth) {
    in_.SkipSpace();
    if (!in_.Ensure(1)) Fail(path, in_.Offset(), "unexpected end of input");
    const char c = in_.Data()[0];
    if (c == '[' || c == '{') {
      // A container that fits is parsed whole at whatever streaming depth it is found.
      if (std::optional<size_t> n = ContainerExtent(path)) return ParseWhole(*n, path);
      // Each streamed level adds stack frames through ParseValue, so the depth is limited here.
      if (depth >= kMaxStreamDepth) Fail(path, in_.Offset(), "nested too deep");
      if (c == '[') return StreamArray(path, depth);
      return StreamObject(path, depth);
    }
    return ParseWhole(c == '"' ? StringExtent(path) : ScalarExtent(path), path);
  }

  // The length of the array or object at the cursor when it ends within the
  // window, else nothing.
  std::optional<size_t> ContainerExtent(const PathNode* path) {
    // Counts brackets outside strings until the depth is back at 0; whether the kinds pair up is
    // left to the parse. In {"a]":[1]} the bracket inside the key is ignored and the length is 10.
    size_t i = 0;
    int64_t depth = 0;
    bool in_string = false, escaped = false;
    for (;;) {
      if (i >= in_.Available()) {
        // The limit is inclusive: with a window of 64, a closing bracket at index 63 gives a
        // length of 64, and one at index 64 means streaming.
        if (i >= o_.window) return std::nullopt;
        // Ensure may return false and still have brought some bytes, so the input counts as cut
        // short only when nothing is left to scan.
        if (!in_.Ensure(std::min(i + kReadSize, o_.window))) {
          if (i >= in_.Available()) Fail(path, in_.Offset() + i, "unexpected end of input");
        }
      }
      // Fetched again on each round, since Ensure may have moved the buffer.
      const char* d = in_.Data();
      const size_t end = std::min(in_.Available(), o_.window);
      for (; i < end; ++i) {
        const char c = d[i];
        if (in_string) {
          if (escaped) {
            escaped = false;
          } else if (c == '\\') {
            escaped = true;
          } else if (c == '"') {
            in_string = false;
          }
        } else if (c == '"') {
          in_string = true;
        } else if (c == '[' || c == '{') {
          ++depth;
        } else if (c == ']' || c == '}') {
          if (--depth == 0) return i + 1;
        }
      }
      if (i >= o_.window) return std::nullopt;
    }
  }

  // The length of the string at the cursor, quotes included.
  size_t StringExtent(const PathNode* path) {
    // Starts past the opening quote. The string "x\"y" has length 6: the quote at index 3 is
    // escaped, and the one at index 5 ends it. The window does not apply here, so a string is held
    // in memory whole.
    size_t i = 1;
    bool escaped = false;
    for (;;) {
      // The escaped flag is kept across refills, so a backslash may be the last byte of one read
      // and its character the first of the next.
      if (i >= in_.Available() && !in_.Ensure(i + 1)) {
        Fail(path, in_.Offset(), "unterminated string");
      }
      const char* d = in_.Data();
      for (const size_t end = in_.Available(); i < end; ++i) {
        if (escaped) {
          escaped = false;
        } else if (d[i] == '\\') {
          escaped = true;
        } else if (d[i] == '"') {
          return i + 1;
        }
      }
    }
  }

  // The length of the number or literal at the cursor (the parse refuses
  // what is neither).
  size_t ScalarExtent(const PathNode* path) {
    size_t i = 0;
    for (;;) {
      // A scalar at the top level may end with the input, so this is no failure.
      if (i >= in_.Available() && !in_.Ensure(i + 1)) return i;
      // Without this, text with no delimiter would be read into memory up to the end of the input.
      if (i > kMaxScalar) Fail(path, in_.Offset(), "invalid JSON: not a value");
      const char* d = in_.Data();
      for (const size_t end = in_.Available(); i < end; ++i) {
        const char c = d[i];
        if (c == ',' || c == ']' || c == '}' || c == ':' || c == ' ' || c == '\n' || c == '\r' ||
            c == '\t') {
          return i;
        }
      }
    }
  }

  // Parses the n bytes at the cursor as one value, in memory.
  Value ParseWhole(size_t n, const PathNode* path) {
    // Taken before the cursor moves. Failures inside the value report this offset, so the null in
    // "[1,null]" is named as $[1] at byte 0.
    const uint64_t offset = in_.Offset();
    // Wrapped in brackets, every value is the one element of an array
    // document, so scalars and containers are read alike.
    scratch_.resize(n + 2 + simdjson::SIMDJSON_PADDING);
    scratch_[0] = '[';
    std::memcpy(scratch_.data() + 1, in_.Data(), n);
    scratch_[n + 1] = ']';
    std::memset(scratch_.data() + n + 2, 0, simdjson::SIMDJSON_PADDING);
    // The bytes are in scratch_ by now, so the cursor can pass them before the parse.
    in_.Advance(n);
    od::document doc;
    // The document reads from parser_ and scratch_ as it is walked, so neither may be reused until
    // Convert has returned. Convert therefore must not call back into ParseValue.
    Check(parser_.iterate(simdjson::padded_string_view(scratch_.data(), n + 2, scratch_.size()))
              .get(doc),
          path, offset);
    od::array wrapper;
    Check(doc.get_array().get(wrapper), path, offset);
    Value out;
    for (auto element : wrapper) {
      od::value v;
      Check(element.get(v), path, offset);
      // The added brackets would let a list of several values pass, so a second element is
      // refused.
      if (!out.IsNull()) Fail(path, offset, "not one JSON value");
      out = Convert(v, path, offset, 0);
    }
    // Reached when the extent is 0. In a streamed "[1,]" the cursor is on the closing bracket
    // after the comma, so the text parsed is "[]" and has no element.
    if (out.IsNull()) Fail(path, offset, "not a JSON value");
    return out;
  }

  void Check(simdjson::error_code e, const PathNode* path, uint64_t offset) {
    if (e != simdjson::SUCCESS) Fail(path, offset, std::string("invalid JSON: ") + simdjson::error_message(e));
  }

  // Builds the value depth first, in text order, as the on-demand parser reads forward. The offset
  // is passed down unchanged, while the path grows by a step per level.
  Value Convert(od::value v, const PathNode* path, uint64_t offset, int depth) {
    od::json_type t = od::json_type::null;
    Check(v.type().get(t), path, offset);
    switch (t) {
      case od::json_type::array: {
        od::array a;
        Check(v.get_array().get(a), path, offset);
        std::vector<Value> items;
        int64_t i = 0;
        for (auto element : a) {
          od::value ev;
          Check(element.get(ev), path, offset);
          const PathNode step{path, nullptr, i++};
          items.push_back(Convert(ev, &step, offset, depth + 1));
        }
        return NewList(std::move(items));
      }
      case od::json_type::object: {
        od::object obj;
        Check(v.get_object().get(obj), path, offset);
        std::vector<std::pair<std::string, Value>> entries;
        for (auto field : obj) {
          std::string_view key;
          Check(field.unescaped_key().get(key), path, offset);
          std::string k(key);
          od::value fv;
          Check(field.value().get(fv), path, offset);
          // The step points at k, so k is moved into entries only after the nested call is done.
          const PathNode step{path, &k, 0};
          Value converted = Convert(fv, &step, offset, depth + 1);
          entries.emplace_back(std::move(k), std::move(converted));
        }
        return MakeObject(std::move(entries));
      }
      case od::json_type::number: {
        double d = 0;
        // A number the parser refuses and one that comes out infinite get the same message; 1e999
        // is such a case.
        if (v.get_double().get(d) != simdjson::SUCCESS || !std::isfinite(d)) {
          Fail(path, offset, "number out of range");
        }
        return Number(d);
      }
      case od::json_type::string: {
        std::string_view s;
        Check(v.get_string().get(s), path, offset);
        // The view points into the parser's own memory, which the next parse reuses, so the text
        // is copied.
        return String(std::string(s));
      }
      case od::json_type::boolean: {
        bool b = false;
        Check(v.get_bool().get(b), path, offset);
        return Bool(b);
      }
      case od::json_type::null: {
        bool null = false;
        // The type is judged from the first character, so "nul" arrives here as well. It fails
        // this test and is reported as invalid JSON instead of as a null.
        if (v.is_null().get(null) != simdjson::SUCCESS || !null) break;
        Fail(path, offset, "null is not supported: tarn has no null value");
      }
    }
    Fail(path, offset, "invalid JSON: not a value");
  }

  // One key that is not a field name makes the whole object a map, and an empty object is a map
  // even with structs on.
  Value MakeObject(std::vector<std::pair<std::string, Value>> entries) {
    const bool as_struct =
        o_.structs && !entries.empty() &&
        std::all_of(entries.begin(), entries.end(), [](const auto& e) { return IsFieldName(e.first); });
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
      // The sort is stable, so equal keys stay in text order and the last of each run is the one
      // to keep. From a=1, b=0, a=2 the sorted run is a=1, a=2, b=0; the first is skipped, leaving
      // a=2 and b=0.
      if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
      names.push_back(entries[i].first);
      // The type has to be taken before the next line moves the value away.
      types.push_back(entries[i].second.Type());
      values.push_back(std::move(entries[i].second));
    }
    return NewStructWithType(MakeStructType("", names, types), std::move(values));
  }

  // Expects c at the cursor after white space, and steps over it.
  void Expect(char c, const PathNode* path, const char* what) {
    in_.SkipSpace();
    if (!in_.Ensure(1) || in_.Data()[0] != c) Fail(path, in_.Offset(), std::string("expected ") + what);
    in_.Advance(1);
  }

  // After an element: true when another follows (a comma), false at close.
  bool NextElement(char close, const PathNode* path) {
    in_.SkipSpace();
    if (!in_.Ensure(1)) Fail(path, in_.Offset(), "unexpected end of input");
    const char c = in_.Data()[0];
    in_.Advance(1);
    if (c == ',') return true;
    if (c == close) return false;
    // The cursor is already past the character, so 1 is subtracted to name its own position.
    Fail(path, in_.Offset() - 1, std::string("expected ',' or '") + close + "'");
  }

  // Lets the callers use loops that parse at least one element. The cursor passes the bracket only
  // when it matches; otherwise it stays at the first element.
  bool EmptyContainer(char close) {
    in_.SkipSpace();
    if (in_.Ensure(1) && in_.Data()[0] == close) {
      in_.Advance(1);
      return true;
    }
    return false;
  }

  List StreamArray(const PathNode* path, int depth) {
    in_.Advance(1);  // '['
    // The chunker cuts the list as elements arrive, and its chunk functions write through vrw_.
    // The result must have the same hash as NewList over all the elements, which the tests
    // compare.
    SequenceChunkerPtr ch = NewEmptySequenceChunker(
        MakeListLeafChunkFn(reader_, &vrw_), NewIndexedMetaSequenceChunkFn(kListKind, reader_, &vrw_),
        NewListLeafBoundaryChecker(), NewIndexedMetaSequenceBoundaryChecker);
    if (!EmptyContainer(']')) {
      int64_t i = 0;
      do {
        const PathNode step{path, nullptr, i++};
        // The element may itself be streamed, and parsing it may slide the window, so no pointer
        // into the input is kept across this call.
        ch->Append(ParseValue(&step, depth + 1));
      } while (NextElement(']', path));
    }
    return NewList(ch->Done());
  }

  Map StreamObject(const PathNode* path, int depth) {
    in_.Advance(1);  // '{'
    MapFolder folder(vrw_, o_.map_batch);
    if (!EmptyContainer('}')) {
      do {
        in_.SkipSpace();
        if (!in_.Ensure(1) || in_.Data()[0] != '"') Fail(path, in_.Offset(), "expected a key");
        // Keys go through the full parse so that escapes in them are decoded as in an object
        // parsed whole.
        const Value key = ParseWhole(StringExtent(path), path);
        if (key.Kind() != kStringKind) Fail(path, in_.Offset(), "expected a key");
        // A copy of its own, because the step below points at it while the value is parsed.
        std::string k(String(key).value());
        Expect(':', path, "':'");
        const PathNode step{path, &k, 0};
        // The value is finished before the entry is added, so a nested object has its own folder
        // and completes first.
        folder.Add(key, ParseValue(&step, depth + 1));
      } while (NextElement('}', path));
    }
    return folder.Done();
  }

  Input in_;
  ValueReadWriter& vrw_;
  // Kept by reference, as is its on_read inside in_, so the options must outlive the importer.
  const JsonImportOptions& o_;
  std::shared_ptr<BorrowedReader> reader_;
  od::parser parser_;
  std::vector<char> scratch_;
};

}  // namespace

// The importer lives for this one call, while the value returned may still read through vrw.
Value ImportJson(InputFile& in, ValueReadWriter& vrw, const JsonImportOptions& options) {
  Importer importer(in, vrw, options);
  return importer.Run();
}

}  // namespace tarn::cli
