#include "tarn/value/type_ref.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/codec/decode.h"
#include "tarn/codec/encode.h"
#include "tarn/collections/list.h"
#include "tarn/store/validating_batching_sink.h"
#include "tarn/tree/list_leaf_sequence.h"
#include "tarn/value/struct.h"
#include "tarn/value/type_cache.h"

namespace tarn {
namespace {

size_t TypesKept(TypeCache& tc) {
  TypeCacheLock l(tc);
  tc.Collect();
  return tc.GetFootprint().types;
}

// A decoded type kept by a TypeRef outlives its values and collections; it
// goes with the last TypeRef.
TEST(TypeRef, KeepsACountedTypeAfterItsValuesGo) {
  auto tc = NewTypeCache();
  const Value s = NewStructWithType(MakeStructType("Kept", {"n"}, {NumberType()}), {Number(1)});
  Value v = DecodeFromBytes(EncodeValue(s, nullptr).Data(), nullptr, *tc);
  TypeRef kept(v.Type());
  TypeRef copy = kept;
  v = Value();
  EXPECT_EQ(TypesKept(*tc), 1u);
  EXPECT_EQ(copy->Serialization(), s.Type()->Serialization());
  kept = TypeRef();
  EXPECT_EQ(TypesKept(*tc), 1u);
  copy = TypeRef();
  EXPECT_EQ(TypesKept(*tc), 0u);
}

// A store remembers the type of every chunk it took, to check the refs of
// later chunks against it, long after the chunk's value is gone: a stream
// whose types made the sink's cache collect in between once had that check
// read a freed type.
TEST(TypeRef, AStoreChecksRefsAgainstTypesOfChunksItTookBefore) {
  ValidatingBatchingSink sink(NewMemoryStore());
  const Value a =
      NewStructWithType(MakeStructType("OnlyInTheStream", {"n"}, {NumberType()}), {Number(1)});
  sink.Enqueue(EncodeValue(a, nullptr));
  std::vector<Value> many;
  for (int i = 0; i < 5000; i++)
    many.push_back(TypeValue(MakeStructType(absl::StrFormat("Many%d", i), {}, {})));
  sink.Enqueue(EncodeValue(NewList(NewListLeafSequence(nullptr, many)), nullptr));
  const Value b =
      NewStructWithType(MakeStructType("Refers", {"to"}, {NewRef(a).Type()}), {NewRef(a)});
  EXPECT_NO_THROW(sink.Enqueue(EncodeValue(b, nullptr)));
  sink.Flush();
}

}  // namespace
}  // namespace tarn
