/*
 * Walks a value recursively and appends its JSON text to one shared output buffer.
 * JsonWriter::Write picks the form by kind and calls itself for children, extending a path that
 * serves error messages alone. Collections offer the buffer a flush after each element, so long
 * output can leave in pieces. ExportJson sends the text to a stream, while JsonText collects it
 * from the buffer.
 */
#include "tools/tarn/json_export.h"

#include <cmath>

#include "absl/strings/str_format.h"
#include "simdjson.h"
#include "tarn/base/error.h"
#include "tarn/codec/human_readable.h"
#include "tarn/collections/blob.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/value/struct.h"
#include "tools/tarn/json_text.h"
#include "tools/tarn/output_buffer.h"
#include "tools/tarn/text_form.h"

namespace tarn::cli {

namespace {

class JsonWriter {
 public:
  explicit JsonWriter(std::FILE* out) : buf_(out) {}

  void Write(const Value& v, const std::string& path) {
    std::string& t = buf_.Text();
    switch (v.Kind()) {
      case kBoolKind:
        t += Bool(v).value() ? "true" : "false";
        break;
      case kNumberKind: {
        const double d = Number(v).value();
        // The finite test comes first, since NaN and infinities need the tagged form. 123456789 is
        // written as its digits, while 1e21 is not below the limit and goes to FormatNumber, which
        // gives 1e+21.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e21) {
          // Whole numbers in plain digits (exact: they are integers).
          t += absl::StrFormat("%.0f", d);
        } else if (std::isfinite(d)) {
          t += FormatNumber(d);
        } else {
          // JSON has no token for NaN or an infinity, so the text is put in a string under a tag.
          t += "{\"@number\":\"" + FormatNumber(d) + "\"}";
        }
        break;
      }
      case kStringKind:
        WriteString(String(v).value(), path);
        break;
      case kListKind: {
        t += '[';
        List(v).IterAll([&](const Value& e, uint64_t i) {
          if (i > 0) buf_.Text() += ',';
          Write(e, path + "[" + std::to_string(i) + "]");
          buf_.MaybeFlush();
        });
        buf_.Text() += ']';
        break;
      }
      case kMapKind:
        WriteMap(Map(v), path);
        break;
      case kStructKind: {
        const Struct s(v);
        t += '{';
        const auto& fields = s.Desc().fields;
        for (size_t i = 0; i < fields.size(); ++i) {
          if (i > 0) buf_.Text() += ',';
          AppendJsonQuoted(fields[i].name, &buf_.Text());
          buf_.Text() += ':';
          Write(s.Values()[i], path + "." + fields[i].name);
        }
        buf_.Text() += '}';
        break;
      }
      case kSetKind: {
        t += "{\"@set\":[";
        bool first = true;
        Set(v).IterAll([&](const Value& e) {
          if (!first) buf_.Text() += ',';
          first = false;
          // Set elements have no index or key, so they share the path step "{}".
          Write(e, path + "{}");
          buf_.MaybeFlush();
        });
        buf_.Text() += "]}";
        break;
      }
      case kBlobKind:
        t += "{\"@blob\":\"" + v.Hash().ToString() + "\",\"size\":" +
             std::to_string(Blob(v).Len()) + "}";
        break;
      case kRefKind:
        t += "{\"@ref\":\"" + Ref(v).TargetHash().ToString() + "\"}";
        break;
      default:
        t += "{\"@type\":" + JsonQuote(OneLineType(v.TypeData())) + "}";
    }
  }

  void Flush() { buf_.Flush(); }
  std::string Take() { return buf_.Take(); }

 private:
  void WriteString(std::string_view s, const std::string& path) {
    // Checked before the string is appended, so its bad bytes do not reach the buffer. Text of
    // earlier elements may already have been flushed by then. Map keys pass through here too.
    if (!simdjson::validate_utf8(s.data(), s.size())) {
      throw InvalidArgumentError("$" + path + ": the string is not valid UTF-8");
    }
    AppendJsonQuoted(s, &buf_.Text());
  }

  void WriteMap(const Map& m, const std::string& path) {
    // The form is chosen once from the map's key type, not key by key. An empty map counts as
    // string-keyed and comes out as {}; a map from 1 to "one" becomes {"@map":[[1,"one"]]}.
    const bool string_keys = m.Empty() || m.ElemTypes().first == StringType();
    buf_.Text() += string_keys ? "{" : "{\"@map\":[";
    bool first = true;
    m.IterAll([&](const Value& k, const Value& e) {
      if (!first) buf_.Text() += ',';
      first = false;
      if (string_keys) {
        const std::string_view key = String(k).value();
        // A bad key is reported at the path of the map itself, because the key cannot be shown in
        // a path.
        WriteString(key, path);
        buf_.Text() += ':';
        Write(e, path + "[" + JsonQuote(key) + "]");
      } else {
        buf_.Text() += '[';
        Write(k, path + "[key]");
        buf_.Text() += ',';
        Write(e, path + "[value]");
        buf_.Text() += ']';
      }
      buf_.MaybeFlush();
    });
    buf_.Text() += string_keys ? "}" : "]}";
  }

  OutputBuffer buf_;
};

}  // namespace

void ExportJson(const Value& v, std::FILE* out) {
  JsonWriter w(out);
  w.Write(v, "");
  w.Flush();
  // The stream has a buffer of its own, so a write error may show up only at fflush; both results
  // are checked.
  if (std::fputc('\n', out) == EOF || std::fflush(out) != 0) {
    throw IoError("cannot write to standard output");
  }
}

std::string JsonText(const Value& v) {
  // With no stream to write to, the text is taken from the buffer at the end and Flush is not
  // called.
  JsonWriter w(nullptr);
  w.Write(v, "");
  return w.Take() + "\n";
}

}  // namespace tarn::cli
