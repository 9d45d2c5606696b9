/*
 * Renders values and types as indented, human-readable text, and formats the numbers, counts and
 * byte sizes that appear in it. One writer recurses through nested values and types, appending to
 * a single string and sharing an indentation level, a line length and an error among all its
 * methods. Blob bytes pass through a second small writer that lays them out as hex and calls back
 * into the first. A failed blob read is remembered, silences later output, and is raised by the
 * entry points once the recursion has unwound.
 */
#include "tarn/codec/encoded_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "tarn/base/assertions.h"
#include "tarn/base/format.h"
#include "tarn/collections/blob.h"
#include "tarn/collections/blob_reader.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/value/struct.h"

namespace tarn {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Declared ahead because the two classes use each other: the hex writer holds a reference to this
// one, and its Write is defined only after this class is complete.
class hrsWriter;

// Renders a blob's bytes: 16 two-digit pairs a line, the blob's size after
// the first full line.
class hexWriter {
 public:
  hexWriter(hrsWriter& hrs, uint64_t size) : hrs_(hrs), size_(size) {}
  // Takes every byte; the writer's sink cannot fail.
  size_t Write(const uint8_t* p, size_t n);

 private:
  hrsWriter& hrs_;
  // Pairs on the current line, 0 to 16. It outlives a single Write call, so the line breaks do not
  // depend on how the blob is split into reads.
  int count_ = 0;
  bool sizeWritten_ = false;
  uint64_t size_;
};

// Writes the text with lazy indentation: the indentation of a line is
// written with its first text, at the level in force then.
class hrsWriter {
 public:
  explicit hrsWriter(std::string& w) : w_(w) {}

  // Null unless a blob read failed. Callers must check it after writing, since the text is then
  // cut short.
  ErrorPtr err() const { return err_; }

  void Write(const Value& v) {
    if (v.IsNull()) Chk.Fail("unreachable");
    switch (v.Kind()) {
      case BoolKind:
        write(v.boolData() ? "true" : "false");
        break;
      case NumberKind:
        write(formatNumber(v.numberData()));
        break;
      case StringKind:
        write(Quote(String(v).value()));
        break;
      case RefKind:
        write(Ref(v).TargetHash().String());
        break;
      case BlobKind:
        writeBlob(Blob(v));
        break;
      case ListKind: {
        List l(v);
        write("[");
        writeSize(l.Len());
        indent();
        bool first = true;
        l.Iter([&](const Value& e, uint64_t) {
          element(&first, e);
          // A true result ends the iteration, so a failed blob read inside one element does not
          // walk the rest of the list.
          return err_ != nullptr;
        });
        // Lowering the level after the last line break, but before the bracket, puts the bracket
        // at the outer level. With no elements there is no break, and the result is "[]"; a list
        // of 1 and 2 gives "[", "  1,", "  2," and "]" on four lines.
        outdent();
        write("]");
        break;
      }
      case SetKind: {
        Set s(v);
        write("{");
        writeSize(s.Len());
        indent();
        bool first = true;
        s.Iter([&](const Value& e) {
          element(&first, e);
          return err_ != nullptr;
        });
        outdent();
        write("}");
        break;
      }
      case MapKind: {
        Map m(v);
        write("{");
        writeSize(m.Len());
        indent();
        bool first = true;
        m.Iter([&](const Value& key, const Value& value) {
          // Only the first entry breaks the line before itself; each entry then ends its own line,
          // so an empty map stays "{}".
          if (first) newLine();
          first = false;
          Write(key);
          write(": ");
          Write(value);
          write(",");
          newLine();
          return err_ != nullptr;
        });
        outdent();
        write("}");
        break;
      }
      case StructKind:
        writeStruct(Struct(v), true);
        break;
      case TypeKind: {
        // Starts empty for each type value: struct types around the value that holds it do not
        // count as enclosing.
        std::vector<const Type*> parents;
        writeType(v.typeData(), parents);
        break;
      }
      default:
        Chk.Fail("unreachable");
    }
  }

  void writeType(const Type* t, std::vector<const Type*>& parents) {
    const TarnKind k = t->Kind();
    switch (k) {
      case BoolKind:
      case NumberKind:
      case StringKind:
      case BlobKind:
      case ValueKind:
      case TypeKind:
        write(KindToString(k));
        break;
      case ListKind:
      case MapKind:
      case RefKind:
      case SetKind:
        write(KindToString(k));
        write("<");
        writeElemTypes(t, ", ", parents);
        write(">");
        break;
      // Members are joined without brackets, so the empty union writes nothing and a list of it
      // reads "List<>".
      case UnionKind:
        writeElemTypes(t, " | ", parents);
        break;
      case CycleKind:
        write(Sprintf("Cycle<%u>", t->cycleDesc().level));
        break;
      case StructKind:
        writeStructType(t, parents);
        break;
      default:
        Chk.Fail("unreachable");
    }
  }

  // Low-level writing, also used by hexWriter.
  void write(std::string_view s) {
    // After an error nothing more is appended, which lets callers finish their closing steps
    // without checking.
    if (err_) return;
    maybeWriteIndentation();
    w_.append(s);
    lineLength_ += s.size();
  }
  void newLine() {
    write("\n");
    // Zero marks the start of a line, so the next write indents at whatever level holds by then.
    lineLength_ = 0;
  }
  void maybeWriteIndentation() {
    if (lineLength_ != 0) return;
    w_.append(2 * static_cast<size_t>(ind_), ' ');
    lineLength_ = 2 * static_cast<size_t>(ind_);
  }

 private:
  void indent() { ind_++; }
  void outdent() { ind_--; }

  // One element of a list or set: a line break before the first.
  void element(bool* first, const Value& e) {
    if (*first) newLine();
    *first = false;
    Write(e);
    write(",");
    newLine();
  }

  // The note runs to the end of its line, so a line break must follow. A length of 4 or more
  // guarantees a first element, and that element starts with one.
  void writeSize(uint64_t len) {
    if (len >= 4) write(Sprintf("  // %s items", groupThousands(len).c_str()));
  }

  void writeBlob(const Blob& b) {
    // The indentation is settled before any byte is read.
    maybeWriteIndentation();
    hexWriter hw(*this, b.Len());
    BlobReader r(b);
    std::vector<uint8_t> buf(32 * 1024);
    while (!err_) {
      ReadResult rr = r.Read(buf.data(), buf.size());
      // The bytes are rendered before the error is looked at, because a read may return its last
      // bytes together with the end-of-data mark.
      hw.Write(buf.data(), rr.n);
      if (rr.err) {
        // The end of data finishes the loop normally; any other error is kept and stops the whole
        // rendering.
        if (!IsEndOfData(rr.err)) err_ = rr.err;
        break;
      }
    }
  }

  void writeStruct(const Struct& s, bool printName) {
    const StructDesc& desc = s.desc();
    if (printName) {
      write(desc.Name);
      write(" ");
    }
    write("{");
    indent();
    const ValueSlice& values = s.values();
    for (size_t i = 0; i < desc.fields.size() && !err_; ++i) {
      if (i == 0) newLine();
      write(desc.fields[i].name);
      write(": ");
      Write(values[i]);
      write(",");
      newLine();
    }
    outdent();
    write("}");
  }

  void writeElemTypes(const Type* t, std::string_view sep, std::vector<const Type*>& parents) {
    const std::vector<const Type*>& elems = t->ElemTypes();
    for (size_t i = 0; i < elems.size() && !err_; ++i) {
      if (i > 0) write(sep);
      writeType(elems[i], parents);
    }
  }

  // Writes a struct type in full once, and as a back-reference wherever it occurs inside itself.
  // Enclosing types are matched by pointer, and the level counts outwards from the innermost: with
  // parents A, B, a field of type B gives Cycle<0> and one of type A gives Cycle<1>.
  void writeStructType(const Type* t, std::vector<const Type*>& parents) {
    for (size_t i = 0; i < parents.size(); ++i) {
      if (parents[i] == t) {
        writeCycle(static_cast<uint32_t>(parents.size() - i - 1));
        return;
      }
    }
    // Fields see this type as enclosing; the siblings that follow do not.
    parents.push_back(t);
    const StructDesc& desc = t->structDesc();
    write("struct ");
    write(desc.Name);
    write(" {");
    indent();
    for (size_t i = 0; i < desc.fields.size() && !err_; ++i) {
      if (i == 0) newLine();
      write(desc.fields[i].name);
      write(": ");
      writeType(desc.fields[i].t, parents);
      write(",");
      newLine();
    }
    outdent();
    write("}");
    parents.pop_back();
  }

  // A back-reference to an enclosing struct type; it always follows a
  // field's "name: " on its line, so it needs no indentation.
  void writeCycle(uint32_t level) {
    if (err_) return;
    w_.append(Sprintf("Cycle<%u>", level));
  }

  std::string& w_;
  int ind_ = 0;
  // Characters on the current line, indentation included; 0 while its indentation is still to be
  // written.
  size_t lineLength_ = 0;
  ErrorPtr err_;
};

size_t hexWriter::Write(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // The break waits for a 17th byte. A blob of 16 bytes is one line with no size, while one of
    // 17 bytes gets "  // 17 B" after its first line and a single pair on the second.
    if (count_ == 16) {
      if (!sizeWritten_) {
        hrs_.write("  // ");
        hrs_.write(humanBytes(size_));
        sizeWritten_ = true;
      }
      hrs_.newLine();
      count_ = 0;
    } else if (count_ != 0) {
      hrs_.write(" ");
    }
    const char pair[2] = {kHexDigits[p[i] >> 4], kHexDigits[p[i] & 15]};
    hrs_.write(std::string_view(pair, 2));
    count_++;
  }
  return n;
}

}  // namespace

std::string EncodedValue(const Value& v) {
  std::string out;
  hrsWriter w(out);
  w.Write(v);
  Chk.NoError(w.err());
  return out;
}

std::string describeType(const Type* t) {
  if (t == nullptr) Chk.Fail("unreachable");
  std::string out;
  hrsWriter w(out);
  std::vector<const Type*> parents;
  w.writeType(t, parents);
  Chk.NoError(w.err());
  return out;
}

// Fixed notation for decimal exponents from -4 to 5, scientific outside them: 123456 stays
// "123456" and 1000000 becomes "1e+06". The digits come from the scientific form and only the
// point is moved.
std::string formatNumber(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  // The shortest digits that read back as d, as d.ddde±XX.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = sci.find('e');
  int exp = 0;
  // from_chars accepts a minus sign but no plus, so a plus is skipped.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  if (exp < -4 || exp > 5) return std::string(sci);

  std::string_view mantissa = sci.substr(0, e);
  std::string out;
  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  // For 0.00015 the digits are "15" and the exponent is -4, so three zeros follow "0.".
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  // The number of digits before the point. 150 has digits "15" and three whole places, so one zero
  // is added; 12.5 has "125" and two, so the point goes after "12".
  const auto whole = static_cast<size_t>(exp) + 1;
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

std::string groupThousands(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits remains, except at the front: 1234567 becomes
    // "1,234,567" and 123456 becomes "123,456".
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string humanBytes(uint64_t n) {
  static const char* const units[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
  if (n < 10) return Sprintf("%llu B", static_cast<unsigned long long>(n));
  // e: the whole part of log base 1000 of n, found exactly.
  int e = 0;
  double scale = 1;
  for (uint64_t p = 1000; p <= n; p *= 1000) {
    e++;
    scale *= 1000;
    // Stops before the next multiplication would wrap around 64 bits. The last power reached is
    // 10^18, which gives e = 6, the final entry of the unit table.
    if (p > UINT64_MAX / 1000) break;
  }
  // Rounded to one decimal after the unit is chosen: 999999 is 1000 kB.
  const double val = std::floor(static_cast<double>(n) / scale * 10 + 0.5) / 10;
  // The rounded value picks the format: 1500 gives "1.5 kB", while 9950 rounds to 10 and gives "10
  // kB".
  return Sprintf(val < 10 ? "%.1f %s" : "%.0f %s", val, units[e]);
}

}  // namespace tarn
