/*
 * Compares two values and prints a line for each change, going down into nested values as far as
 * both sides have the same shape. DiffPrinter::Diff decides: equal values print nothing, values
 * that cannot be descended into print as old and new, and the rest go to the method for their
 * kind, which calls Diff again with a longer path. For maps, sets and lists a library task sends
 * changes through a bounded channel that the printer drains before waiting for the task. Finished
 * lines collect in one buffer, which WriteDiff flushes and DiffText takes.
 */
#include "tools/tarn/value_diff.h"

#include <memory>
#include <set>

#include "tarn/base/error.h"
#include "tarn/collections/diff_item.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/value/struct.h"
#include "tarn/value/type.h"
#include "tools/tarn/output_buffer.h"
#include "tools/tarn/text_form.h"

namespace tarn::cli {

namespace {

// The entries printed of each collection inside a diff line.
constexpr uint64_t kLineEntries = 8;
// Changes queued between a diff's task and the printer.
constexpr size_t kChangeQueue = 256;

std::string Text(const Value& v) {
  TextOptions o;
  o.one_line = true;
  o.max_entries = kLineEntries;
  return TextForm(v, o);
}

// Whether the difference of a and b is printed inside them.
bool Descend(const Value& a, const Value& b) {
  if (a.Kind() != b.Kind()) return false;
  switch (a.Kind()) {
    case kListKind:
    case kSetKind:
    case kMapKind:
      return true;
    case kStructKind:
      // Only the names count, not the field lists, so two versions of a struct type are compared
      // field by field. Two unnamed structs match as well, both names being empty.
      return Struct(a).Desc().name == Struct(b).Desc().name;
    default:
      return false;
  }
}

class DiffPrinter {
 public:
  DiffPrinter(std::FILE* out, std::string prefix) : prefix_(std::move(prefix)), buf_(out) {}

  bool Diff(const std::string& path, const Value& a, const Value& b) {
    // The only way to return false; it also spares equal parts from being walked.
    if (a.Equals(b)) return false;
    if (!Descend(a, b)) {
      Line("~ " + Label(path) + Text(a) + " -> " + Text(b));
      return true;
    }
    switch (a.Kind()) {
      case kMapKind:
        DiffMaps(path, Map(a), Map(b));
        break;
      case kSetKind:
        DiffSets(path, Set(a), Set(b));
        break;
      case kListKind:
        DiffLists(path, List(a), List(b));
        break;
      default:
        // Descend lets only four kinds through, so what is left here is a struct.
        DiffStructs(path, Struct(a), Struct(b));
    }
    return true;
  }

  void Flush() { buf_.Flush(); }
  std::string Take() { return buf_.Take(); }

 private:
  static std::string Label(const std::string& path) { return path.empty() ? "" : path + ": "; }

  void Line(const std::string& text) {
    buf_.Append(prefix_);
    buf_.Append(text);
    buf_.Text().push_back('\n');
    buf_.MaybeFlush();
  }

  void DiffMaps(const std::string& path, const Map& a, const Map& b) {
    auto changes = std::make_shared<ChangeChannel>(kChangeQueue);
    DiffTask task;
    try {
      task = b.Diff(a, changes);
    } catch (const InvalidArgumentError&) {
      // Element types with nothing in common: no key or value of one is in
      // the other, and the library's diff refuses the pair.
      WalkMaps(path, a, b);
      return;
    }
    // The queue must be drained before the wait below: it is bounded, and a task held up by a full
    // queue could not finish.
    while (std::optional<DiffItem<ValueChanged>> item = changes->Receive()) {
      const ValueChanged& c = item->Get();
      const std::string at = path + "[" + Text(c.v) + "]";
      switch (c.change_type) {
        case DiffChangeType::kAdded:
          // c.v is the key, so the value is looked up on the side that has it: b for an added key,
          // a for a removed one.
          Line("+ " + at + ": " + Text(b.Get(c.v)));
          break;
        case DiffChangeType::kRemoved:
          Line("- " + at + ": " + Text(a.Get(c.v)));
          break;
        case DiffChangeType::kModified:
          // Going back through Diff prints a nested change under its longer path: a new name in
          // item 1 of the list at "p" gives ["p"][1].name.
          Diff(at, a.Get(c.v), b.Get(c.v));
          break;
      }
    }
    task.Wait();
  }

  void DiffSets(const std::string& path, const Set& a, const Set& b) {
    auto changes = std::make_shared<ChangeChannel>(kChangeQueue);
    DiffTask task;
    try {
      task = b.Diff(a, changes);
    } catch (const InvalidArgumentError&) {
      // Element types with nothing in common: no element is in both.
      a.IterAll([&](const Value& e) { Line("- " + path + "{" + Text(e) + "}"); });
      b.IterAll([&](const Value& e) { Line("+ " + path + "{" + Text(e) + "}"); });
      return;
    }
    while (std::optional<DiffItem<ValueChanged>> item = changes->Receive()) {
      const ValueChanged& c = item->Get();
      Line(std::string(c.change_type == DiffChangeType::kRemoved ? "- " : "+ ") + path + "{" +
           Text(c.v) + "}");
    }
    task.Wait();
  }

  void DiffLists(const std::string& path, const List& a, const List& b) {
    auto changes = std::make_shared<SpliceChannel>(kChangeQueue);
    DiffTask task;
    try {
      task = b.Diff(a, changes);
    } catch (const InvalidArgumentError&) {
      // Item types with nothing in common: every item was replaced.
      PrintSplice(path, a, b, Splice{0, a.Len(), b.Len(), 0});
      return;
    }
    while (std::optional<DiffItem<Splice>> item = changes->Receive()) {
      const Splice& s = item->Get();
      // An item replaced by one of its own kind: its difference, in place.
      if (s.removed == s.added) {
        // Every pair must allow descent. A single pair that does not, such as the number 2
        // replaced by 5, sends the whole splice to PrintSplice.
        bool inside = true;
        for (uint64_t i = 0; i < s.removed && inside; ++i) {
          inside = Descend(a.Get(s.at + i), b.Get(s.from + i));
        }
        if (inside) {
          for (uint64_t i = 0; i < s.removed; ++i) {
            // Old items are read from s.at and new ones from s.from, which drift apart once an
            // earlier splice has changed the length. The path shows the old index.
            Diff(path + "[" + std::to_string(s.at + i) + "]", a.Get(s.at + i), b.Get(s.from + i));
          }
          continue;
        }
      }
      PrintSplice(path, a, b, s);
    }
    task.Wait();
  }

  void PrintSplice(const std::string& path, const List& a, const List& b, const Splice& s) {
    Line("@ " + path + "[" + std::to_string(s.at) + "]: -" + std::to_string(s.removed) + " +" +
         std::to_string(s.added));
    // Removed lines number the items by their place in the first list, added lines by their place
    // in the second.
    for (uint64_t i = 0; i < s.removed; ++i) {
      Line("- " + path + "[" + std::to_string(s.at + i) + "]: " + Text(a.Get(s.at + i)));
    }
    for (uint64_t i = 0; i < s.added; ++i) {
      Line("+ " + path + "[" + std::to_string(s.from + i) + "]: " + Text(b.Get(s.from + i)));
    }
  }

  // The difference of two maps the library's diff refuses, by lookups:
  // the first's entries in key order, then the second's new ones.
  void WalkMaps(const std::string& path, const Map& a, const Map& b) {
    a.IterAll([&](const Value& k, const Value& v) {
      const std::string at = path + "[" + Text(k) + "]";
      // A key found in both goes to Diff, which prints nothing when the values are equal.
      if (std::optional<Value> w = b.MaybeGet(k)) {
        Diff(at, v, *w);
      } else {
        Line("- " + at + ": " + Text(v));
      }
    });
    b.IterAll([&](const Value& k, const Value& v) {
      // Keys in both maps were dealt with in the first pass.
      if (!a.Has(k)) Line("+ " + path + "[" + Text(k) + "]: " + Text(v));
    });
  }

  void DiffStructs(const std::string& path, const Struct& a, const Struct& b) {
    // The sorted set joins the field names of both sides, so a shared name is visited once and the
    // lines come in name order, not in field order.
    std::set<std::string> names;
    for (const Field& f : a.Desc().fields) names.insert(f.name);
    for (const Field& f : b.Desc().fields) names.insert(f.name);
    for (const std::string& name : names) {
      const std::optional<Value> av = a.MaybeGet(name), bv = b.MaybeGet(name);
      const std::string at = path + "." + name;
      // Each name came from at least one side, so when av is missing, bv is there to dereference.
      if (!av) {
        Line("+ " + at + ": " + Text(*bv));
      } else if (!bv) {
        Line("- " + at + ": " + Text(*av));
      } else {
        Diff(at, *av, *bv);
      }
    }
  }

  const std::string prefix_;
  OutputBuffer buf_;
};

}  // namespace

bool WriteDiff(const Value& from, const Value& to, std::FILE* out, const std::string& prefix) {
  DiffPrinter p(out, prefix);
  const bool differ = p.Diff("", from, to);
  // The last lines may still be in the buffer and must reach out before the return.
  p.Flush();
  return differ;
}

std::string DiffText(const Value& from, const Value& to) {
  DiffPrinter p(nullptr, "");
  p.Diff("", from, to);
  return p.Take();
}

}  // namespace tarn::cli
