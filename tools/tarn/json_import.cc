#include "tools/tarn/json_import.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "tarn/base/error.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/tree/boundary_checker.h"
#include "tarn/tree/indexed_meta_sequence.h"
#include "tarn/tree/sequence_chunker.h"
#include "tools/tarn/json_path.h"
#include "tools/tarn/json_value_parser.h"

namespace tarn::cli {

namespace {

// Bytes asked of the file at a time.
constexpr size_t kReadSize = size_t{1} << 20;
// Large arrays and objects nested deeper than this are refused (small ones
// are bounded by simdjson's own depth limit).
constexpr int kMaxStreamDepth = 512;
// No number or literal is longer.
constexpr size_t kMaxScalar = 4096;

// The file seen through a window that slides and grows as values need.
class Input {
 public:
  Input(InputFile& file, const std::function<void(uint64_t)>& on_read)
      : file_(file), on_read_(on_read) {}

  // Makes n bytes past the cursor available; false when the input ends
  // first.
  bool Ensure(size_t n) {
    while (len_ - at_ < n && !eof_) ReadMore(n);
    return len_ - at_ >= n;
  }
  const char* Data() const { return buf_.data() + at_; }
  size_t Available() const { return len_ - at_; }
  void Advance(size_t n) { at_ += n; }
  uint64_t Offset() const { return base_ + at_; }
  const std::string& Name() const { return file_.Name(); }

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
    if (at_ > 0) {
      std::memmove(buf_.data(), buf_.data() + at_, len_ - at_);
      base_ += at_;
      len_ -= at_;
      at_ = 0;
    }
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
  MapFolder(ValueReadWriter& vrw, size_t batch) : vrw_(vrw), batch_(batch) {}

  void Add(Value key, Value value) {
    kv_.push_back(std::move(key));
    kv_.push_back(std::move(value));
    if (kv_.size() >= 2 * batch_) Fold();
  }

  Map Done() {
    if (!acc_) return NewMap(std::move(kv_));
    if (!kv_.empty()) acc_ = acc_->SetM(kv_);
    return *acc_;
  }

 private:
  void Fold() {
    acc_ = acc_ ? acc_->SetM(kv_) : NewMap(std::move(kv_));
    kv_.clear();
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
        reader_(std::make_shared<BorrowedReader>(vrw)),
        parser_(o.structs) {}

  Value Run() {
    Value v = ParseValue(nullptr, 0);
    in_.SkipSpace();
    if (in_.Ensure(1)) Fail(nullptr, in_.Offset(), "text after the value");
    return v;
  }

 private:
  [[noreturn]] void Fail(const JsonPath* path, uint64_t offset, const std::string& what) {
    throw InvalidArgumentError(JsonFailureText(in_.Name(), path, offset, what));
  }

  Value ParseValue(const JsonPath* path, int depth) {
    in_.SkipSpace();
    if (!in_.Ensure(1)) Fail(path, in_.Offset(), "unexpected end of input");
    if (std::optional<size_t> n = Extent(path)) {
      Value v = parser_.Parse(std::string_view(in_.Data(), *n), path, in_.Offset(), in_.Name());
      in_.Advance(*n);
      return v;
    }
    return StreamContainer(path, depth);
  }

  // The length of the value at the cursor; nothing for an array or object
  // larger than the window. REQUIRES: a byte at the cursor.
  std::optional<size_t> Extent(const JsonPath* path) {
    const char c = in_.Data()[0];
    if (c == '[' || c == '{') return ContainerExtent(path);
    return c == '"' ? StringExtent(path) : ScalarExtent(path);
  }

  Value StreamContainer(const JsonPath* path, int depth) {
    if (depth >= kMaxStreamDepth) Fail(path, in_.Offset(), "nested too deep");
    if (in_.Data()[0] == '[') return StreamArray(path, depth);
    return StreamObject(path, depth);
  }

  // The length of the array or object at the cursor when it ends within the
  // window, else nothing.
  std::optional<size_t> ContainerExtent(const JsonPath* path) {
    size_t i = 0;
    int64_t depth = 0;
    bool in_string = false, escaped = false;
    for (;;) {
      if (i >= in_.Available()) {
        if (i >= o_.window) return std::nullopt;
        if (!in_.Ensure(std::min(i + kReadSize, o_.window))) {
          if (i >= in_.Available()) Fail(path, in_.Offset() + i, "unexpected end of input");
        }
      }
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
  size_t StringExtent(const JsonPath* path) {
    size_t i = 1;
    bool escaped = false;
    for (;;) {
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
  size_t ScalarExtent(const JsonPath* path) {
    size_t i = 0;
    for (;;) {
      if (i >= in_.Available() && !in_.Ensure(i + 1)) return i;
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

  // Expects c at the cursor after white space, and steps over it.
  void Expect(char c, const JsonPath* path, const char* what) {
    in_.SkipSpace();
    if (!in_.Ensure(1) || in_.Data()[0] != c) {
      Fail(path, in_.Offset(), std::string("expected ") + what);
    }
    in_.Advance(1);
  }

  // After an element: true when another follows (a comma), false at close.
  bool NextElement(char close, const JsonPath* path) {
    in_.SkipSpace();
    if (!in_.Ensure(1)) Fail(path, in_.Offset(), "unexpected end of input");
    const char c = in_.Data()[0];
    in_.Advance(1);
    if (c == ',') return true;
    if (c == close) return false;
    Fail(path, in_.Offset() - 1, std::string("expected ',' or '") + close + "'");
  }

  bool EmptyContainer(char close) {
    in_.SkipSpace();
    if (in_.Ensure(1) && in_.Data()[0] == close) {
      in_.Advance(1);
      return true;
    }
    return false;
  }

  // The elements of a large array, appended as they are read; a large one
  // is taken apart in its turn. (Parsing batches of elements on several
  // threads gains nothing: building values takes the type cache's one lock
  // for every collection and struct type.)
  List StreamArray(const JsonPath* path, int depth) {
    in_.Advance(1);  // '['
    SequenceChunkerPtr ch = NewEmptySequenceChunker(
        MakeListLeafChunkFn(reader_, &vrw_), NewIndexedMetaSequenceChunkFn(kListKind, reader_, &vrw_),
        NewListLeafBoundaryChecker(), NewIndexedMetaSequenceBoundaryChecker);
    if (!EmptyContainer(']')) {
      int64_t i = 0;
      do {
        const JsonPath step{path, nullptr, i++};
        ch->Append(ParseValue(&step, depth + 1));
      } while (NextElement(']', path));
    }
    return NewList(ch->Done());
  }

  Map StreamObject(const JsonPath* path, int depth) {
    in_.Advance(1);  // '{'
    MapFolder folder(vrw_, o_.map_batch);
    if (!EmptyContainer('}')) {
      do {
        in_.SkipSpace();
        if (!in_.Ensure(1) || in_.Data()[0] != '"') Fail(path, in_.Offset(), "expected a key");
        const size_t n = StringExtent(path);
        const Value key =
            parser_.Parse(std::string_view(in_.Data(), n), path, in_.Offset(), in_.Name());
        in_.Advance(n);
        std::string k(String(key).value());
        Expect(':', path, "':'");
        const JsonPath step{path, &k, 0};
        folder.Add(key, ParseValue(&step, depth + 1));
      } while (NextElement('}', path));
    }
    return folder.Done();
  }

  Input in_;
  ValueReadWriter& vrw_;
  const JsonImportOptions& o_;
  std::shared_ptr<BorrowedReader> reader_;
  JsonValueParser parser_;
};

}  // namespace

Value ImportJson(InputFile& in, ValueReadWriter& vrw, const JsonImportOptions& options) {
  Importer importer(in, vrw, options);
  return importer.Run();
}

}  // namespace tarn::cli
