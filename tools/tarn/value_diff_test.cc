// The lines of tarn diff for each kind of change, nested ones included.
#include "tools/tarn/value_diff.h"

#include <gtest/gtest.h>

#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/value/struct.h"
#include "tarn/value/type_cache.h"

namespace tarn::cli {
namespace {

Struct Person(double age, const char* name) {
  // Built once and shared by all calls. The values below follow the order of the names, age before
  // name.
  static const Type* t =
      MakeStructType("Person", {"age", "name"}, {NumberType(), StringType()});
  return NewStructWithType(t, {Number(age), String(name)});
}

TEST(ValueDiffTest, OneLinePerChangeWithItsPath) {
  // In the list row the first splice swaps one number for another, which cannot be descended into,
  // so it prints in full; the second removes nothing and adds the item at index 3. The nested row
  // replaces a struct by one of the same name, so only the changed field is printed.
  const struct {
    const char* what;
    Value from, to;
    const char* lines;
  } cases[] = {
      {"equal", Number(1), Number(1), ""},
      {"primitives", Number(1), String("x"), "~ 1 -> \"x\"\n"},
      {"map", NewMap({String("a"), Number(1), String("b"), Number(2)}),
       NewMap({String("b"), Number(3), String("c"), Number(4)}),
       "- [\"a\"]: 1\n~ [\"b\"]: 2 -> 3\n+ [\"c\"]: 4\n"},
      {"set", NewSet({Number(1), Number(2)}), NewSet({Number(2), Number(3)}), "- {1}\n+ {3}\n"},
      {"list", NewList({Number(1), Number(2), Number(3)}),
       NewList({Number(1), Number(5), Number(3), Number(4)}),
       "@ [1]: -1 +1\n- [1]: 2\n+ [1]: 5\n@ [3]: -0 +1\n+ [3]: 4\n"},
      {"struct fields", Person(30, "ann"), Person(31, "ann"), "~ .age: 30 -> 31\n"},
      {"nested", NewMap({String("p"), NewList({Person(1, "a"), Person(2, "b")})}),
       NewMap({String("p"), NewList({Person(1, "a"), Person(2, "c")})}),
       "~ [\"p\"][1].name: \"b\" -> \"c\"\n"},
      {"collection replaced by a scalar", NewMap({String("k"), NewList({Number(1)})}),
       NewMap({String("k"), Number(1)}), "~ [\"k\"]: [1] -> 1\n"},
  };
  for (const auto& c : cases) {
    // The row's label tells which case failed, as the loop shares one check.
    EXPECT_EQ(DiffText(c.from, c.to), c.lines) << c.what;
  }
}

TEST(ValueDiffTest, LongValuesAreCutInTheirLine) {
  std::vector<Value> many;
  // A number against a list differs in kind, so the list is printed within one line and not
  // walked. The limit of 8 entries leaves 100 - 8 = 92.
  for (int i = 0; i < 100; ++i) many.push_back(Number(i));
  EXPECT_EQ(DiffText(Number(0), NewList(many)),
            "~ 0 -> [0, 1, 2, 3, 4, 5, 6, 7, ... 92 more]\n");
}

}  // namespace
}  // namespace tarn::cli
