#include "tarn/value/value.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"
#include "tarn/value/internal/value_ops.h"
#include "tarn/value/struct.h"
#include "tarn/value/type.h"
#include "tarn/value/type_cache.h"
#include "tarn/value/value_reader_writer.h"

namespace tarn {

namespace {

void CheckKind(const Value& v, TarnKind want) {
  if (v.IsNull() || v.Kind() != want) {
    Chk.Fail(absl::StrFormat("expected a value of kind %s, got %s", KindToString(want),
                             v.IsNull() ? std::string("null") : KindToString(v.Kind())));
  }
}

// The ordering group of a kind: bools, numbers, strings, then the rest.
bool IsOrderedByContent(TarnKind k) { return k <= kStringKind; }

}  // namespace

TarnKind Value::Kind() const {
  if (!t_) Chk.Fail("Kind of the null value");
  return t_->Kind();
}

const HashSlot* Value::hash_slot() const {
  if (!t_) return nullptr;
  switch (t_->Kind()) {
    case kBoolKind:
    case kNumberKind:
    case kStringKind:
      return nullptr;
    case kTypeKind:
      return &in_.type->hash_slot();
    default:
      return &node<HashedNode>().h;
  }
}

Hash Value::Hash() const {
  if (!t_) Chk.Fail("Hash of the null value");
  switch (t_->Kind()) {
    case kBoolKind:
    case kNumberKind:
    case kStringKind:
      return GetHash(*this);
    case kTypeKind:
      return in_.type->Hash();
    default: {
      tarn::Hash h;
      if (node<HashedNode>().h.Get(&h)) return h;
      return GetHash(*this);  // fills the slot
    }
  }
}

bool Value::Equals(const Value& other) const {
  if (IsNull() || other.IsNull()) return IsNull() && other.IsNull();
  TarnKind k = Kind();
  TarnKind ok = other.Kind();
  switch (k) {
    case kBoolKind:
      return ok == kBoolKind && in_.b == other.in_.b;
    case kNumberKind:
      return ok == kNumberKind && in_.n == other.in_.n;
    case kStringKind:
      return ok == kStringKind && node<StringNode>().s == other.node<StringNode>().s;
    default:
      // Encodings of different kinds differ in their first byte.
      if (ok != k) return false;
      if (k == kTypeKind) {
        if (in_.type == other.in_.type) return true;
      } else if (node_ == other.node_) {
        return true;
      }
      return Hash() == other.Hash();
  }
}

bool Value::Less(const Value& other) const {
  if (IsNull() || other.IsNull()) Chk.Fail("Less with the null value");
  TarnKind ok = other.Kind();
  switch (Kind()) {
    case kBoolKind:
      return ok == kBoolKind ? (!in_.b && other.in_.b) : true;
    case kNumberKind:
      return ok == kNumberKind ? in_.n < other.in_.n : ok > kNumberKind;
    case kStringKind:
      return ok == kStringKind ? node<StringNode>().s < other.node<StringNode>().s
                               : ok > kStringKind;
    default:
      if (IsOrderedByContent(ok)) return false;
      return Hash() < other.Hash();
  }
}

std::vector<Value> Value::ChildValues() const {
  if (!t_) Chk.Fail("ChildValues of the null value");
  switch (t_->Kind()) {
    case kStructKind:
      return node<StructNode>().values;
    case kTypeKind:
      return in_.type->ChildValues();
    case kListKind:
    case kSetKind:
    case kMapKind:
    case kBlobKind:
      return CollectionChildValues(*this);
    default:
      return {};
  }
}

std::vector<Ref> Value::Chunks() const {
  std::vector<Ref> out;
  AppendChunks(&out);
  return out;
}

void Value::AppendChunks(std::vector<Ref>* out) const {
  if (!t_) Chk.Fail("Chunks of the null value");
  switch (t_->Kind()) {
    case kRefKind:
      out->push_back(Ref(*this));
      break;
    case kStructKind: {
      // Structs within structs are walked with a stack of their own, as a
      // chain of them may be longer than the call stack allows.
      const std::vector<Value>& fields = node<StructNode>().values;
      auto is_struct = [](const Value& f) { return f.t_ && f.t_->Kind() == kStructKind; };
      if (std::none_of(fields.begin(), fields.end(), is_struct)) {
        for (const Value& f : fields) f.AppendChunks(out);
        break;
      }
      std::vector<std::pair<const std::vector<Value>*, size_t>> stack = {{&fields, 0}};
      while (!stack.empty()) {
        auto& [vs, i] = stack.back();
        if (i == vs->size()) {
          stack.pop_back();
          continue;
        }
        const Value& f = (*vs)[i++];
        if (is_struct(f)) {
          stack.emplace_back(&f.node<StructNode>().values, 0);
        } else {
          f.AppendChunks(out);
        }
      }
      break;
    }
    case kListKind:
    case kSetKind:
    case kMapKind:
    case kBlobKind:
      CollectionChunks(*this, out);
      break;
    default:
      break;
  }
}

Value TypeValue(const Type* t) {
  if (!t) Chk.Fail("TypeValue of a null type");
  Value::Inline in;
  in.type = t;
  return Value(TypeType(), in);
}

Bool::Bool(bool b) : Value(BoolType(), Inline{.b = b}) {}
Bool::Bool(const Value& v) : Value(v) { CheckKind(v, kBoolKind); }

Number::Number(double n) : Value(NumberType(), Inline{.n = n}) {}
Number::Number(const Value& v) : Value(v) { CheckKind(v, kNumberKind); }

namespace {

// A string node whose bytes follow the node in its own allocation: one heap
// block per string, and reading the bytes touches the line next to the
// node. The bytes are placed by TailAllocator, which allocate_shared asks
// for the block of control data and node.
struct InlineStringNode final : StringNode {
  // *bytes is where the allocator put room for s.size() bytes.
  InlineStringNode(std::string_view s, char* const* bytes) : StringNode(std::string_view()) {
    if (!s.empty()) std::memcpy(*bytes, s.data(), s.size());
    this->s = std::string_view(*bytes, s.size());
  }
};

// Allocates tail more bytes after each block and reports where they start.
// allocate_shared keeps a copy in the block for the deallocation, which
// needs only tail.
template <class T>
struct TailAllocator {
  using value_type = T;
  TailAllocator(size_t tail, char** where) : tail(tail), where(where) {}
  template <class U>
  TailAllocator(const TailAllocator<U>& o) : tail(o.tail), where(o.where) {}
  T* allocate(size_t n) {
    char* p = std::allocator<char>().allocate(n * sizeof(T) + tail);
    *where = p + n * sizeof(T);
    return reinterpret_cast<T*>(p);
  }
  // Unsized: clang offers the sized form only with -fsized-deallocation.
  void deallocate(T* p, size_t) { ::operator delete(static_cast<void*>(p)); }
  template <class U>
  bool operator==(const TailAllocator<U>& o) const {
    return tail == o.tail;
  }
  size_t tail;
  char** where;
};

std::shared_ptr<const ValueNode> NewInlineStringNode(std::string_view s) {
  char* bytes = nullptr;
  return std::allocate_shared<InlineStringNode>(TailAllocator<InlineStringNode>(s.size(), &bytes),
                                                s, &bytes);
}

}  // namespace

String::String(std::string_view s) : Value(StringType(), NewInlineStringNode(s)) {}
String::String(const std::string& s) : String(std::string_view(s)) {}
String::String(const Value& v) : Value(v) { CheckKind(v, kStringKind); }
String::String(std::shared_ptr<const ValueNode> n) : Value(StringType(), std::move(n)) {}

String NewStringFromNode(std::shared_ptr<const StringNode> n) { return String(std::move(n)); }

Ref::Ref(const Value& v) : Value(v) { CheckKind(v, kRefKind); }

Value Ref::TargetValue(ValueReader& reader) const { return reader.ReadValue(TargetHash()); }

Ref NewRef(const Value& v) {
  Hash target = v.Hash();
  std::vector<Ref> chunks;
  v.AppendChunks(&chunks);
  uint64_t max_height = 0;
  for (const Ref& r : chunks) max_height = std::max(max_height, r.Height());
  return ConstructRef(MakeRefType(v.Type()), target, max_height + 1);
}

Ref ConstructRef(const Type* t, const Hash& target, uint64_t height) {
  // The checks run on every decoded ref: only a failing one calls the checker.
  if (!t || t->Kind() != kRefKind) Chk.True(false, "the type of a ref is not a ref type");
  if (t->ElemTypes()[0] == ValueType()) Chk.True(false, "a ref to a value of type Value");
  // A ref holding this one would have height 2^64, which wraps to 0.
  if (height == std::numeric_limits<uint64_t>::max()) [[unlikely]]
    throw InvalidArgumentError(absl::StrFormat("ref to %s: height %d leaves no room above it",
                                               target.ToString(), height));
  return Ref(t, std::make_shared<RefNode>(target, height));
}

bool ValuesEqual(const std::vector<Value>& a, const std::vector<Value>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (!a[i].Equals(b[i])) return false;
  }
  return true;
}

}  // namespace tarn
