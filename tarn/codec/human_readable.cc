/*
 * Renders values and types as indented text, and formats numbers and sizes. HumanReadableText and
 * DescribeType each set up an HrsWriter over a local string and walk down from the top. Values
 * recurse through Write and WriteNested, types through WriteType, and both share one indentation
 * level, so a type inside a value lines up with it. Text goes through Write(string_view), which
 * indents lazily; only WriteCycle appends directly. Blob bytes pass through a HexWriter that calls
 * back into the same HrsWriter for its line breaks.
 */
#include "tarn/codec/human_readable.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"
#include "tarn/value/limits.h"
#include "tarn/base/format.h"
#include "tarn/collections/blob.h"
#include "tarn/collections/blob_reader.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/value/internal/value_ops.h"
#include "tarn/value/struct.h"

namespace tarn {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

class HrsWriter;

// Renders a blob's bytes: 16 two-digit pairs a line, the blob's size after
// the first full line.
class HexWriter {
 public:
  HexWriter(HrsWriter& hrs, uint64_t size) : hrs_(hrs), size_(size) {}
  // Takes every byte; the writer's sink cannot fail.
  size_t Write(const uint8_t* p, size_t n);

 private:
  HrsWriter& hrs_;
  // Pairs on the current line, 0 to 16. It stays at 16 until another byte arrives, so a full last
  // line gets no line break after it.
  int count_ = 0;
  bool size_written_ = false;
  uint64_t size_;
};

// Writes the text with lazy indentation: the indentation of a line is
// written with its first text, at the level in force then.
class HrsWriter {
 public:
  explicit HrsWriter(std::string& w) : w_(w) {}

  // depth_ counts the values open around this one, so siblings share a depth and only nesting uses
  // up the limit.
  void Write(const Value& v) {
    if (v.IsNull()) Chk.Fail("unreachable");
    // Values nested past what can be stored are cut short: the text stays
    // bounded and the walk never outgrows the stack.
    if (depth_ >= kMaxDecodeDepth) {
      Write("...");
      return;
    }
    depth_++;
    WriteNested(v);
    depth_--;
  }

 private:
  void WriteNested(const Value& v) {
    // Kinds that only WriteType handles, such as unions and cycles, end in the failure below.
    switch (v.Kind()) {
      case kBoolKind:
        Write(v.BoolData() ? "true" : "false");
        break;
      case kNumberKind:
        Write(FormatNumber(v.NumberData()));
        break;
      case kStringKind:
        Write(Quote(String(v).value()));
        break;
      case kRefKind:
        Write(Ref(v).TargetHash().ToString());
        break;
      case kBlobKind:
        WriteBlob(Blob(v));
        break;
      case kListKind: {
        List l(v);
        Write("[");
        // The count goes out before the first line break, so it lands on the bracket's line. An
        // empty list never reaches Element and stays "[]".
        WriteSize(l.Len());
        Indent();
        bool first = true;
        l.Iter([&](const Value& e, uint64_t) {
          Element(&first, e);
          // Returning false keeps the iteration going to the last element.
          return false;
        });
        // Must come before the bracket: the new line has no indentation yet, so the bracket takes
        // the outer level.
        Outdent();
        Write("]");
        break;
      }
      case kSetKind: {
        Set s(v);
        Write("{");
        WriteSize(s.Len());
        Indent();
        bool first = true;
        s.Iter([&](const Value& e) {
          Element(&first, e);
          return false;
        });
        Outdent();
        Write("}");
        break;
      }
      case kMapKind: {
        Map m(v);
        Write("{");
        WriteSize(m.Len());
        Indent();
        bool first = true;
        m.Iter([&](const Value& key, const Value& value) {
          // Entries don't go through Element because key and value share a line. Either may itself
          // span several lines.
          if (first) NewLine();
          first = false;
          Write(key);
          Write(": ");
          Write(value);
          Write(",");
          NewLine();
          return false;
        });
        Outdent();
        Write("}");
        break;
      }
      case kStructKind:
        WriteStruct(Struct(v), true);
        break;
      case kTypeKind: {
        // Starts empty for each type value, since cycle levels count only struct types within the
        // same type.
        std::vector<const Type*> parents;
        WriteType(v.TypeData(), parents);
        break;
      }
      default:
        Chk.Fail("unreachable");
    }
  }

 public:
  // parents is the stack of struct types being written, outermost first. Each call leaves it as it
  // found it.
  void WriteType(const Type* t, std::vector<const Type*>& parents) {
    const TarnKind k = t->Kind();
    switch (k) {
      case kBoolKind:
      case kNumberKind:
      case kStringKind:
      case kBlobKind:
      case kValueKind:
      case kTypeKind:
        Write(KindToString(k));
        break;
      case kListKind:
      case kMapKind:
      case kRefKind:
      case kSetKind:
        Write(KindToString(k));
        Write("<");
        WriteElemTypes(t, ", ", parents);
        Write(">");
        break;
      case kUnionKind:
        // A union without members writes nothing, so a list of it reads "List<>".
        WriteElemTypes(t, " | ", parents);
        break;
      case kCycleKind:
        Write(absl::StrFormat("Cycle<%u>", t->cycle_desc().level));
        break;
      case kStructKind:
        WriteStructType(t, parents);
        break;
      default:
        Chk.Fail("unreachable");
    }
  }

  // Low-level writing, also used by HexWriter.
  void Write(std::string_view s) {
    MaybeWriteIndentation();
    w_.append(s);
    line_length_ += s.size();
  }
  void NewLine() {
    Write("\n");
    // The reset has to follow Write, which has just counted the break itself as one character.
    line_length_ = 0;
  }
  void MaybeWriteIndentation() {
    if (line_length_ != 0) return;
    w_.append(2 * static_cast<size_t>(ind_), ' ');
    // Counting the indentation as text keeps it from being written twice on a line. At level 0 the
    // length stays 0, and repeated calls append nothing.
    line_length_ = 2 * static_cast<size_t>(ind_);
  }

 private:
  void Indent() { ind_++; }
  void Outdent() { ind_--; }

  // One element of a list or set: a line break before the first.
  void Element(bool* first, const Value& e) {
    if (*first) NewLine();
    *first = false;
    Write(e);
    Write(",");
    NewLine();
  }

  void WriteSize(uint64_t len) {
    if (len >= 4) Write(absl::StrFormat("  // %s items", GroupThousands(len).c_str()));
  }

  void WriteBlob(const Blob& b) {
    MaybeWriteIndentation();
    // One HexWriter serves all reads, so lines still break every 16 bytes wherever a read happens
    // to end.
    HexWriter hw(*this, b.Len());
    BlobReader r(b);
    std::vector<uint8_t> buf(32 * 1024);
    while (true) {
      ReadResult rr = r.Read(buf.data(), buf.size());
      hw.Write(buf.data(), rr.n);
      // Checked after the write, so bytes that arrive together with the end mark are still
      // printed.
      if (rr.end) break;
    }
  }

  void WriteStruct(const Struct& s, bool print_name) {
    const StructDesc& desc = s.Desc();
    if (print_name) {
      Write(desc.name);
      Write(" ");
    }
    Write("{");
    Indent();
    const std::vector<Value>& values = s.Values();
    // Values pair with fields by index, so the struct must hold a value for each field of its
    // type.
    for (size_t i = 0; i < desc.fields.size(); ++i) {
      if (i == 0) NewLine();
      Write(desc.fields[i].name);
      Write(": ");
      Write(values[i]);
      Write(",");
      NewLine();
    }
    Outdent();
    Write("}");
  }

  void WriteElemTypes(const Type* t, std::string_view sep, std::vector<const Type*>& parents) {
    const std::vector<const Type*>& elems = t->ElemTypes();
    for (size_t i = 0; i < elems.size(); ++i) {
      if (i > 0) Write(sep);
      WriteType(elems[i], parents);
    }
  }

  void WriteStructType(const Type* t, std::vector<const Type*>& parents) {
    // Compares by pointer and stops a type that contains itself from recursing forever. Levels
    // count outward from the innermost struct: with parents A, B, meeting B again gives 2 - 1 - 1
    // = 0 and meeting A gives 2 - 0 - 1 = 1.
    for (size_t i = 0; i < parents.size(); ++i) {
      if (parents[i] == t) {
        WriteCycle(static_cast<uint32_t>(parents.size() - i - 1));
        return;
      }
    }
    // Fields see this type as enclosing; the siblings that follow do not.
    parents.push_back(t);
    const StructDesc& desc = t->struct_desc();
    Write("struct ");
    Write(desc.name);
    Write(" {");
    Indent();
    for (size_t i = 0; i < desc.fields.size(); ++i) {
      if (i == 0) NewLine();
      Write(desc.fields[i].name);
      Write(": ");
      WriteType(desc.fields[i].t, parents);
      Write(",");
      NewLine();
    }
    Outdent();
    Write("}");
    parents.pop_back();
  }

  // A back-reference to an enclosing struct type; it always follows a
  // field's "name: " on its line, so it needs no indentation.
  void WriteCycle(uint32_t level) { w_.append(absl::StrFormat("Cycle<%u>", level)); }

  std::string& w_;
  int ind_ = 0;
  int depth_ = 0;  // of the value being written
  size_t line_length_ = 0;
};

// Defined here because it calls members of HrsWriter, which must be complete by now. The line
// break waits for the byte after it: 16 bytes give one line without a size, 17 give the size, a
// break and one more pair.
size_t HexWriter::Write(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (count_ == 16) {
      if (!size_written_) {
        hrs_.Write("  // ");
        hrs_.Write(HumanBytes(size_));
        size_written_ = true;
      }
      hrs_.NewLine();
      count_ = 0;
    } else if (count_ != 0) {
      hrs_.Write(" ");
    }
    // High half first: 0xab gives "ab". The array has no terminator, hence the explicit length
    // below.
    const char pair[2] = {kHexDigits[p[i] >> 4], kHexDigits[p[i] & 15]};
    hrs_.Write(std::string_view(pair, 2));
    count_++;
  }
  return n;
}

}  // namespace

std::string HumanReadableText(const Value& v) {
  std::string out;
  HrsWriter w(out);
  w.Write(v);
  return out;
}

std::string DescribeType(const Type* t) {
  if (t == nullptr) Chk.Fail("unreachable");
  std::string out;
  HrsWriter w(out);
  std::vector<const Type*> parents;
  w.WriteType(t, parents);
  return out;
}

std::string FormatNumber(double d) {
  // Both special cases must leave first, because their text has no exponent for the parsing below
  // to find.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  // The shortest digits that read back as d, as d.ddde±XX.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = sci.find('e');
  int exp = 0;
  // from_chars rejects a leading plus sign, so "e+06" is read from "06", while "e-05" keeps its
  // minus and gives -5.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  if (exp < -4 || exp > 5) return std::string(sci);

  std::string_view mantissa = sci.substr(0, e);
  std::string out;
  // The sign is set aside so that only digits are counted below. Negative zero keeps it and prints
  // "-0".
  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  if (exp < 0) {
    out += "0.";
    // 1.2345e-04 has exponent -4: "0.", then three zeros, then 12345 make 0.00012345.
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  const auto whole = static_cast<size_t>(exp) + 1;
  // whole is the number of digits before the point. 1e+05 has one digit and whole 6, so five zeros
  // follow; 1.234567e+05 is split after six digits into 123456.7.
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
  } else {
    out.append(digits, 0, whole);
    out.push_back('.');
    out.append(digits, whole, std::string::npos);
  }
  return out;
}

std::string GroupThousands(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits remains: 1234567 gets one with 6 left and one
    // with 3 left. The test on i keeps 999 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string HumanBytes(uint64_t n) {
  static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
  // Single digits leave here, as the last step would print them with a decimal, "9.0 B".
  if (n < 10) return absl::StrFormat("%llu B", static_cast<unsigned long long>(n));
  // e: the whole part of log base 1000 of n, found exactly.
  int e = 0;
  double scale = 1;
  for (uint64_t p = 1000; p <= n; p *= 1000) {
    e++;
    scale *= 1000;
    // Stops at p = 10^18, before the next product would overflow. That leaves e at 6 at most, the
    // last entry of kUnits.
    if (p > UINT64_MAX / 1000) break;
  }
  // Rounded to one decimal after the unit is chosen: 999999 is 1000 kB.
  const double val = std::floor(static_cast<double>(n) / scale * 10 + 0.5) / 10;
  return val < 10 ? absl::StrFormat("%.1f %s", val, kUnits[e])
                  : absl::StrFormat("%.0f %s", val, kUnits[e]);
}

}  // namespace tarn
