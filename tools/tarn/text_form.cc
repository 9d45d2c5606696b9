/*
 * Renders a value as indented or one-line text by walking it recursively. Writer::Write picks the
 * form by kind and calls itself for elements, keys, values and fields, while Open, Entry and Close
 * frame a collection and keep separators, entry limit and indentation in step. All text passes
 * through one OutputBuffer, which TextForm hands back as a string and WriteTextForm flushes to a
 * file.
 */
#include "tools/tarn/text_form.h"

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"
#include "tarn/codec/human_readable.h"
#include "tarn/collections/blob.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/tree/collection.h"
#include "tarn/value/struct.h"
#include "tarn/value/type.h"
#include "tools/tarn/output_buffer.h"

namespace tarn::cli {

namespace {

// Text of a multi-line piece with the lines after the first indented.
std::string Squash(const std::string& text) {
  // A line break and the spaces after it shrink to one space, while spaces inside a line stay, so
  // a struct type spread over three lines becomes "struct P { a: Number, }". Line breaks at the
  // very end leave nothing behind.
  std::string out;
  bool skipping = false;
  for (char c : text) {
    if (c == '\n') {
      skipping = true;
      continue;
    }
    if (skipping && c == ' ') continue;
    if (skipping && !out.empty() && c != '}') out.push_back(' ');
    if (skipping && c == '}') out.push_back(' ');
    skipping = false;
    out.push_back(c);
  }
  return out;
}

class Writer {
 public:
  Writer(const TextOptions& o, std::FILE* out) : o_(o), buf_(out) {}

  void Write(const Value& v) {
    switch (v.Kind()) {
      case kListKind: {
        List l(v);
        Open("[", l.Len());
        uint64_t n = 0;
        l.Iter([&](const Value& e, uint64_t) {
          // Returning true asks Iter to stop, since the entries past the limit are not printed.
          if (!Entry(n++)) return true;
          Write(e);
          return false;
        });
        Close("]", l.Len());
        break;
      }
      case kSetKind: {
        Set s(v);
        Open("{", s.Len());
        uint64_t n = 0;
        s.Iter([&](const Value& e) {
          if (!Entry(n++)) return true;
          Write(e);
          return false;
        });
        Close("}", s.Len());
        break;
      }
      case kMapKind: {
        Map m(v);
        Open("{", m.Len());
        uint64_t n = 0;
        m.Iter([&](const Value& k, const Value& e) {
          if (!Entry(n++)) return true;
          Write(k);
          Put(": ");
          Write(e);
          return false;
        });
        Close("}", m.Len());
        break;
      }
      case kStructKind: {
        Struct s(v);
        const StructDesc& d = s.Desc();
        Put(d.name.empty() ? "{" : d.name + " {");
        // Fields ignore the entry limit, and in the multi-line form the last one ends in a comma
        // too. A struct without fields keeps its braces together.
        if (!d.fields.empty()) {
          ++ind_;
          for (size_t i = 0; i < d.fields.size(); ++i) {
            Separator(i);
            Put(d.fields[i].name + ": ");
            Write(s.Values()[i]);
            if (!o_.one_line) Put(",");
          }
          --ind_;
          if (!o_.one_line) NewLine();
        }
        Put("}");
        break;
      }
      case kBlobKind: {
        Blob b(v);
        Put(absl::StrFormat("Blob %s (%s bytes) %s", HumanBytes(b.Len()), GroupThousands(b.Len()),
                            v.Hash().ToString()));
        break;
      }
      case kTypeKind:
        // The type's text brings its own line breaks, so its later lines must be shifted to the
        // current depth.
        Put(o_.one_line ? Squash(HumanReadableText(v)) : Indented(HumanReadableText(v)));
        break;
      default:
        Put(HumanReadableText(v));
    }
  }

  void Flush() { buf_.Flush(); }
  std::string Take() { return buf_.Take(); }

 private:
  void Open(const char* bracket, uint64_t len) {
    Put(bracket);
    if (!o_.one_line && len >= 4) Put("  // " + GroupThousands(len) + " items");
    ++ind_;
  }

  // Before entry n: its separator; false when the limit is reached.
  bool Entry(uint64_t n) {
    if (o_.max_entries != 0 && n >= o_.max_entries) return false;
    // This comma ends the entry before; the last entry gets its comma from Close.
    if (!o_.one_line && n > 0) Put(",");
    Separator(n);
    return true;
  }

  void Close(const char* bracket, uint64_t len) {
    const uint64_t shown = o_.max_entries == 0 ? len : std::min(len, o_.max_entries);
    if (shown > 0 && !o_.one_line) Put(",");
    // With 100 items and a limit of 8, shown is 8 and the tail reads "... 92 more".
    if (shown < len) {
      Separator(shown);
      Put("... " + GroupThousands(len - shown) + " more");
    }
    // The depth drops before the line break so that the closing bracket lines up with the line
    // that opened it. An empty collection gets no break and prints its two brackets together.
    --ind_;
    if (len > 0 && !o_.one_line) NewLine();
    Put(bracket);
  }

  void Separator(uint64_t n) {
    if (o_.one_line) {
      if (n > 0) Put(", ");
    } else {
      NewLine();
    }
  }

  void NewLine() {
    buf_.Text().push_back('\n');
    buf_.Text().append(2 * ind_, ' ');
    buf_.MaybeFlush();
  }

  std::string Indented(const std::string& text) {
    std::string out;
    for (char c : text) {
      out.push_back(c);
      if (c == '\n') out.append(2 * ind_, ' ');
    }
    return out;
  }

  void Put(const std::string& s) { buf_.Append(s); }

  // Held by reference, so the options must outlive the writer, as they do in both functions below.
  const TextOptions& o_;
  OutputBuffer buf_;
  int ind_ = 0;
};

}  // namespace

std::string TextForm(const Value& v, const TextOptions& options) {
  Writer w(options, nullptr);
  w.Write(v);
  return w.Take();
}

void WriteTextForm(const Value& v, const TextOptions& options, std::FILE* out) {
  Writer w(options, out);
  w.Write(v);
  // Without this, the end of the text could stay in the buffer.
  w.Flush();
}

std::string OneLineType(const Type* t) {
  // A struct type of no name renders as "struct  {": one space will do.
  std::string text = Squash(DescribeType(t));
  // Erasing one of the two spaces removes that match, so the loop ends once the nested unnamed
  // structs are handled too.
  for (size_t at; (at = text.find("struct  {")) != std::string::npos;) text.erase(at + 6, 1);
  return text;
}

std::string SizeText(const Value& v) {
  switch (v.Kind()) {
    case kBlobKind:
      return GroupThousands(Collection(v).Len()) + " bytes";
    case kListKind:
    case kSetKind:
    case kMapKind:
      return GroupThousands(Collection(v).Len()) + " items";
    default:
      return "";
  }
}

}  // namespace tarn::cli
