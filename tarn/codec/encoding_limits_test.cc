// The writer and the reader share one set of limits: whatever the writer
// stores reads back, and what the reader would refuse is refused before
// anything is stored. Values nested past the limits through the public API
// raise, or print cut short, instead of overflowing the stack.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tarn/base/error.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/codec/encode.h"
#include "tarn/codec/human_readable.h"
#include "tarn/collections/list.h"
#include "tarn/db/dataset.h"
#include "tarn/store/value_store.h"
#include "tarn/testing/test_support.h"
#include "tarn/value/limits.h"
#include "tarn/value/struct.h"
#include "tarn/value/type_cache.h"

namespace tarn {
namespace {

using testutil::Raises;

Value StructsNested(int n) {
  const Type* s = MakeStructType("S", {"v"}, {ValueType()});
  Value v = Number(1);
  for (int i = 0; i < n; i++) v = NewStructWithType(s, {v});
  return v;
}

Value ListsNested(int n) {
  Value v = Number(1);
  for (int i = 0; i < n; i++) v = NewList({v});
  return v;
}

Value MapsOfStructsNested(int n) {
  const Type* s = MakeStructType("M", {"m"}, {ValueType()});
  Value v = Number(1);
  for (int i = 0; i < n; i++) {
    v = i % 2 == 0 ? Value(NewStructWithType(s, {v})) : Value(NewMap({String("k"), v}));
  }
  return v;
}

TEST(EncodingLimits, WhatTheWriterStoresReadsBack) {
  struct Shape {
    const char* name;
    std::function<Value(int)> make;
  };
  const std::vector<Shape> shapes = {
      {"structs", StructsNested}, {"lists", ListsNested}, {"maps of structs", MapsOfStructsNested}};
  for (const Shape& shape : shapes) {
    int written = 0, refused = 0;
    for (int n = kMaxDecodeDepth - 12; n <= kMaxDecodeDepth + 2; n++) {
      auto store = NewMemoryStore();
      DatabasePtr db = NewDatabase(store);
      try {
        Value v = shape.make(n);
        Dataset ds = NewDataset(db, "deep").Commit(v).value;
        written++;
        // A fresh database reads every chunk back from the store.
        Dataset again = NewDataset(NewDatabase(store), "deep");
        EXPECT_EQ(again.HeadValue().Hash(), v.Hash()) << shape.name << " " << n;
      } catch (const InvalidArgumentError& e) {
        refused++;
        EXPECT_NE(e.Message().find("nested deeper than"), std::string::npos) << e.Message();
        EXPECT_TRUE(store->Root().IsEmpty()) << shape.name << " " << n;
      }
    }
    EXPECT_GT(written, 0) << shape.name;
    EXPECT_GT(refused, 0) << shape.name;
  }
}

TEST(EncodingLimits, ValuesNestedAMillionDeepRaiseAndEnd) {
  Value deep = StructsNested(1000000);
  EXPECT_TRUE(Raises([&] { deep.Hash(); }, "a value nested deeper than 1000 levels"));
  EXPECT_THROW(EncodeValue(deep, nullptr), InvalidArgumentError);
  EXPECT_TRUE(deep.Chunks().empty());
  const std::string text = HumanReadableText(deep);
  EXPECT_NE(text.find("..."), std::string::npos);
  EXPECT_LT(text.size(), size_t{4} << 20);
  // Dropping it ends too (the structs let go of each other one by one).
}

}  // namespace
}  // namespace tarn
