// The batch constructors hash their elements on several threads before the
// chunker's serial pass; the trees must be those of appending every element
// to a chunker one at a time.
#include <gtest/gtest.h>

#include <vector>

#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/tree/boundary_checker.h"
#include "tarn/tree/indexed_meta_sequence.h"
#include "tarn/tree/ordered_meta_sequence.h"
#include "tarn/tree/sequence_chunker.h"
#include "tools/valuebench/values.h"

namespace tarn {
namespace {

// Enough elements for several threads and several runs of the build.
constexpr uint64_t kCount = 40000;

std::vector<Value> Values(Value (*make)(uint64_t), uint64_t n) {
  std::vector<Value> vs;
  for (uint64_t i = 0; i < n; ++i) vs.push_back(make(i));
  return vs;
}

Hash SerialList(const std::vector<Value>& vs) {
  SequenceChunkerPtr ch = NewEmptySequenceChunker(
      MakeListLeafChunkFn(nullptr, nullptr), NewIndexedMetaSequenceChunkFn(kListKind, nullptr, nullptr),
      NewListLeafBoundaryChecker(), NewIndexedMetaSequenceBoundaryChecker);
  for (const Value& v : vs) ch->Append(v);
  return NewList(ch->Done()).Hash();
}

Hash SerialSet(std::vector<Value> vs) {
  SequenceChunkerPtr ch = NewEmptySequenceChunker(
      MakeSetLeafChunkFn(nullptr), NewOrderedMetaSequenceChunkFn(kSetKind, nullptr, nullptr),
      NewSetLeafBoundaryChecker(), NewOrderedMetaSequenceBoundaryChecker);
  for (const Value& v : BuildSetData(vs)) ch->Append(v);
  return NewSet(ch->Done()).Hash();
}

Hash SerialMap(std::vector<Value> kv) {
  SequenceChunkerPtr ch = NewEmptySequenceChunker(
      MakeMapLeafChunkFn(nullptr, nullptr), NewOrderedMetaSequenceChunkFn(kMapKind, nullptr, nullptr),
      NewMapLeafBoundaryChecker(), NewOrderedMetaSequenceBoundaryChecker);
  for (const MapEntry& e : BuildMapData(std::move(kv))) ch->Append(e);
  return NewMap(ch->Done()).Hash();
}

TEST(BatchBuildConcurrent, TreesEqualThoseOfSerialAppends) {
  for (auto make : {valuebench::CreateNumber, valuebench::CreateString, valuebench::CreateStruct}) {
    // Fresh values for each side: no struct hash is cached in its slot.
    EXPECT_EQ(NewList(Values(make, kCount)).Hash(), SerialList(Values(make, kCount)));
    EXPECT_EQ(NewSet(Values(make, kCount)).Hash(), SerialSet(Values(make, kCount)));
    EXPECT_EQ(NewMap(Values(make, 2 * kCount)).Hash(), SerialMap(Values(make, 2 * kCount)));
  }
}

// Leaves of structs are made on other threads, those of numbers and
// strings at once: a tree that mixes them keeps its order.
TEST(BatchBuildConcurrent, MixedElementsKeepTheirOrder) {
  std::vector<Value> vs = Values(valuebench::CreateNumber, kCount);
  for (const Value& v : Values(valuebench::CreateStruct, kCount)) vs.push_back(v);
  for (const Value& v : Values(valuebench::CreateString, kCount / 4)) vs.push_back(v);
  EXPECT_EQ(NewSet(vs).Hash(), SerialSet(vs));
  EXPECT_EQ(NewMap(vs).Hash(), SerialMap(vs));
}

TEST(BatchBuildConcurrent, ANullElementStillRaises) {
  std::vector<Value> vs = Values(valuebench::CreateNumber, kCount);
  vs[kCount / 2] = Value();
  EXPECT_THROW(NewList(vs), Error);
}

}  // namespace
}  // namespace tarn
