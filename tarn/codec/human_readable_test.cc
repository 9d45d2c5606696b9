/*
 * Pins down the exact text of values, types, numbers and sizes. Most cases compare whole strings,
 * so one changed space or line break fails them. The two big collections are checked by their
 * first line together with their tail, line count or total length. Where a piece has its own
 * function, as numbers and types do, the same table also runs through HumanReadableText to show
 * that the full path adds nothing.
 */
#include "tarn/codec/human_readable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tarn/base/error.h"
#include "tarn/collections/blob_build.h"
#include "tarn/collections/byte_source.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/memory_byte_source.h"
#include "tarn/collections/set.h"
#include "tarn/value/struct.h"
#include "tarn/value/type_cache.h"

namespace tarn {
namespace {

Value BlobOf(const std::string& bytes) {
  MemoryByteSource src(bytes);
  return NewBlob(src);
}

TEST(EncodedValueNumber, ShortestRoundTripInGeneralNotation) {
  struct Tc {
    double d;
    const char* want;
  };
  // Both edges of the plain form are covered: 999999 has exponent 5 and stays plain while 1000000
  // has 6, and 0.0001 has exponent -4 while 0.00001 has -5. The largest double and the smallest
  // positive one test the longest exponents.
  const Tc cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {100000, "100000"},
      {999999, "999999"},
      {123456.7, "123456.7"},
      {1000000, "1e+06"},
      {1234567, "1.234567e+06"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {0.00001, "1e-05"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const Tc& c : cases) {
    EXPECT_EQ(FormatNumber(c.d), c.want) << c.want;
    EXPECT_EQ(HumanReadableText(Number(c.d)), c.want);
  }
}

TEST(EncodedValueUnits, ThousandsAndByteSizes) {
  EXPECT_EQ(GroupThousands(0), "0");
  EXPECT_EQ(GroupThousands(999), "999");
  EXPECT_EQ(GroupThousands(1000), "1,000");
  EXPECT_EQ(GroupThousands(1234567), "1,234,567");
  EXPECT_EQ(GroupThousands(UINT64_MAX), "18,446,744,073,709,551,615");
  struct Tc {
    uint64_t n;
    const char* want;
  };
  // 9940 and 9950 sit on either side of the step from one decimal to none. 33554432 is rounded
  // twice, to 33.6 and then to 34. The largest uint64_t reaches the last unit.
  const Tc cases[] = {
      {0, "0 B"},          {9, "9 B"},
      {10, "10 B"},        {17, "17 B"},
      {999, "999 B"},      {1000, "1.0 kB"},
      {1234, "1.2 kB"},    {9940, "9.9 kB"},
      {9950, "10 kB"},     {999999, "1000 kB"},
      {1000000, "1.0 MB"}, {1000000000, "1.0 GB"},
      {33554432, "34 MB"}, {UINT64_MAX, "18 EB"},
  };
  for (const Tc& c : cases) EXPECT_EQ(HumanBytes(c.n), c.want) << c.n;
}

TEST(HumanReadableText, PrimitivesAndRefs) {
  EXPECT_EQ(HumanReadableText(Bool(true)), "true");
  EXPECT_EQ(HumanReadableText(Bool(false)), "false");
  EXPECT_EQ(HumanReadableText(String("a\tb\"c\\")), "\"a\\tb\\\"c\\\\\"");
  // The two bytes of a valid UTF-8 letter pass through unchanged, while control characters and the
  // stray byte 0xff are escaped.
  EXPECT_EQ(HumanReadableText(String("h\xc3\xa9 \x7f\x01\xff")), "\"h\xc3\xa9 \\u007f\\x01\\xff\"");
  Ref r = NewRef(Number(1));
  EXPECT_EQ(HumanReadableText(r), r.TargetHash().ToString());
  // Five characters of "sha1-" and 40 hex digits for the 20 bytes of the digest.
  EXPECT_EQ(HumanReadableText(r).size(), 45u);
  // A ref to a ref prints its target's hash too; rendering does not follow it.
  EXPECT_EQ(HumanReadableText(NewRef(r)).substr(0, 5), "sha1-");
}

TEST(HumanReadableText, ListsSetsAndMapsOneElementALine) {
  EXPECT_EQ(HumanReadableText(NewList({Number(1), Number(2), Number(3)})),
            "[\n  1,\n  2,\n  3,\n]");
  EXPECT_EQ(HumanReadableText(NewList({Number(1), Number(2), Number(3), Number(4), Number(5)})),
            "[  // 5 items\n  1,\n  2,\n  3,\n  4,\n  5,\n]");
  // Four is the smallest length that gets a count; the list of three above has none.
  EXPECT_EQ(HumanReadableText(NewList({Number(1), Number(2), Number(3), Number(4)})).substr(0, 15),
            "[  // 4 items\n ");
  EXPECT_EQ(HumanReadableText(NewList()), "[]");
  EXPECT_EQ(HumanReadableText(NewSet()), "{}");
  EXPECT_EQ(HumanReadableText(NewMap()), "{}");
  EXPECT_EQ(HumanReadableText(NewMap({String("a"), Number(1)})), "{\n  \"a\": 1,\n}");
  // Elements come out in the set's own order, not the order given: here the boolean, the number,
  // then the string.
  EXPECT_EQ(HumanReadableText(NewSet({String("b"), Number(2), Bool(false)})),
            "{\n  false,\n  2,\n  \"b\",\n}");
  // The inner closing bracket returns to the level of the inner list, not to the margin.
  EXPECT_EQ(HumanReadableText(NewList({NewList({Number(1)}), Number(2)})),
            "[\n  [\n    1,\n  ],\n  2,\n]");
}

TEST(HumanReadableText, SizeCommentGroupsThousandsOnBigChunkedLists) {
  std::vector<Value> vs;
  for (int i = 0; i < 1234; ++i) vs.push_back(Number(i));
  List l = NewList(vs);
  // The list must be a tree of several chunks here, or the checks below would not cover iteration
  // across leaves.
  ASSERT_TRUE(l.Sequence()->IsMeta());
  std::string text = HumanReadableText(l);
  EXPECT_EQ(text.substr(0, 18), "[  // 1,234 items\n");
  EXPECT_NE(text.find("\n  1233,\n]"), std::string::npos);
  // One break after the opening line and one after each of the 1234 elements; none follows the
  // closing bracket.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1235);
}

TEST(HumanReadableText, Structs) {
  const Type* s = MakeStructType("S", {"a"}, {NumberType()});
  EXPECT_EQ(HumanReadableText(NewStructWithType(s, {Number(1)})), "S {\n  a: 1,\n}");
  const Type* anon = MakeStructType("", {}, {});
  // The space after the name is written even when the name is empty.
  EXPECT_EQ(HumanReadableText(NewStructWithType(anon, {})), " {}");
  const Type* outer = MakeStructType("Outer", {"in", "list"}, {s, MakeListType(NumberType())});
  EXPECT_EQ(HumanReadableText(NewStructWithType(
                outer, {NewStructWithType(s, {Number(2)}), NewList({Number(3)})})),
            "Outer {\n  in: S {\n    a: 2,\n  },\n  list: [\n    3,\n  ],\n}");
}

TEST(HumanReadableText, Blobs) {
  EXPECT_EQ(HumanReadableText(BlobOf("")), "");
  EXPECT_EQ(HumanReadableText(BlobOf("\x01\xab")), "01 ab");
  std::string sixteen;
  // Filled byte by byte because the first byte is zero, where a string made from a literal would
  // end.
  for (int i = 0; i < 16; ++i) sixteen.push_back(static_cast<char>(i));
  // Exactly one full line shows no size, as the size is written only when a 17th byte arrives.
  EXPECT_EQ(HumanReadableText(BlobOf(sixteen)), "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f");
  EXPECT_EQ(HumanReadableText(BlobOf(sixteen + "\xff")),
            "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f  // 17 B\nff");
  // Inside a list, every hex line is indented to the element's level.
  std::string text = HumanReadableText(NewList({BlobOf(sixteen + sixteen + "\x10")}));
  EXPECT_EQ(text,
            "[\n  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f  // 33 B\n"
            "  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n  10,\n]");
}

TEST(HumanReadableText, BigBlobSpansLeavesWithoutLosingBytes) {
  std::string bytes(100000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  Value b = BlobOf(bytes);
  // Makes sure that the blob spans more than one leaf, so the reader has to cross chunk borders.
  ASSERT_TRUE(Blob(b).Sequence()->IsMeta());
  std::string text = HumanReadableText(b);
  // A full line takes 47 characters: 16 pairs and the 15 spaces between them.
  EXPECT_EQ(text.substr(47, 12), "  // 100 kB\n");
  // Each byte takes two digits and one separator, a space or a line break, except that none
  // follows the last byte. The size adds its own text once.
  EXPECT_EQ(text.size(), bytes.size() * 3 - 1 + std::string("  // 100 kB").size());
}

TEST(HumanReadableText, Types) {
  struct Tc {
    const Type* t;
    const char* want;
  };
  // Levels count struct types only, so Cycle<0> inside the list means Node itself. In the A and B
  // case further down, level 1 steps over B to reach A.
  const Type* node =
      MakeStructType("Node", {"children", "value"}, {MakeListType(MakeCycleType(0)), NumberType()});
  const Type* num_or_str = MakeUnionType({NumberType(), StringType()});
  const Tc cases[] = {
      {BoolType(), "Bool"},
      {NumberType(), "Number"},
      {StringType(), "String"},
      {BlobType(), "Blob"},
      {ValueType(), "Value"},
      {TypeType(), "Type"},
      {MakeMapType(StringType(), NumberType()), "Map<String, Number>"},
      {MakeRefType(MakeSetType(BoolType())), "Ref<Set<Bool>>"},
      {MakeListType(MakeUnionType({})), "List<>"},
      {MakeCycleType(3), "Cycle<3>"},
      {MakeListType(MakeCycleType(0)), "List<Cycle<0>>"},
      {node, "struct Node {\n  children: List<Cycle<0>>,\n  value: Number,\n}"},
      {MakeStructType("", {}, {}), "struct  {}"},
      {MakeStructType("A", {"b"}, {MakeStructType("B", {"a"}, {MakeCycleType(1)})}),
       "struct A {\n  b: struct B {\n    a: Cycle<1>,\n  },\n}"},
      {MakeStructType("P", {"x", "y"}, {MakeStructType("Q", {}, {}), MakeStructType("Q", {}, {})}),
       "struct P {\n  x: struct Q {},\n  y: struct Q {},\n}"},
  };
  // The two Q fields of P must both be written in full: if they are one Type object, a Q left on
  // the parents stack would turn the second into a cycle.
  for (const Tc& c : cases) {
    EXPECT_EQ(DescribeType(c.t), c.want);
    EXPECT_EQ(HumanReadableText(TypeValue(c.t)), c.want);
  }
  // Union members keep the union's order, by hash: String's (0bc3...)
  // before Number's (e8a0...).
  EXPECT_EQ(DescribeType(num_or_str), "String | Number");
  // The type of a list with mixed elements holds the same union, in the same order.
  EXPECT_EQ(DescribeType(NewList({Number(1), String("a")}).Type()), "List<String | Number>");
}

TEST(HumanReadableText, TypesNestedInValuesFollowTheIndentation) {
  const Type* s = MakeStructType("S", {"a"}, {NumberType()});
  // Type and list are written by one HrsWriter, so the struct's fields start one level deeper than
  // the element.
  EXPECT_EQ(HumanReadableText(NewList({TypeValue(s)})), "[\n  struct S {\n    a: Number,\n  },\n]");
}

TEST(HumanReadableText, NullValueIsAFailure) {
  // A default-made Value is null and fails the first check in Write, before any text is produced.
  EXPECT_THROW(HumanReadableText(Value()), InvariantError);
}

}  // namespace
}  // namespace tarn
