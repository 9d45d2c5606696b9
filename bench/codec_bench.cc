// Encoding and decoding one leaf chunk of 64 elements: numbers, 32-byte
// strings and "S1" structs, as the benchmark rows store them.
#include <benchmark/benchmark.h>

#include "tarn/codec/decode.h"
#include "tarn/codec/encode.h"
#include "tarn/collections/list.h"
#include "tarn/tree/list_leaf_sequence.h"
#include "tools/valuebench/values.h"

namespace tarn {
namespace {

constexpr int kLeaf = 64;

// Puts make(0) to make(63) straight into one leaf sequence instead of passing them through the
// chunker, so the list stays a single leaf however large its elements are.
List LeafOf(Value (*make)(uint64_t)) {
  std::vector<Value> vs;
  for (uint64_t i = 0; i < kLeaf; i++) vs.push_back(make(i));
  return NewList(NewListLeafSequence(nullptr, std::move(vs)));
}

// Builds the list once, before the loop, so only encoding and freeing the chunk are timed.
void EncodeLeaf(benchmark::State& state, Value (*make)(uint64_t)) {
  List l = LeafOf(make);
  size_t bytes = 0;
  for (auto _ : state) {
    Chunk c = EncodeValue(l, nullptr);
    // Each pass encodes the same list, so the last size stands for all of them in the rate and
    // label.
    bytes = c.Data().size();
    benchmark::DoNotOptimize(c);
  }
  // Items are elements, not chunks: 10 iterations count as 640.
  state.SetItemsProcessed(state.iterations() * kLeaf);
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetLabel(std::to_string(bytes) + " bytes");
}

void DecodeLeaf(benchmark::State& state, Value (*make)(uint64_t)) {
  Chunk c = EncodeValue(LeafOf(make), nullptr);
  // The decoded value is a temporary that dies inside the loop, so its destruction is timed along
  // with the decoding.
  for (auto _ : state) benchmark::DoNotOptimize(DecodeValue(c, nullptr));
  state.SetItemsProcessed(state.iterations() * kLeaf);
  state.SetBytesProcessed(state.iterations() * c.Data().size());
}

// BENCHMARK registers functions taking only the state, so each wrapper fixes one element maker.
void BM_EncodeLeaf_Numbers(benchmark::State& s) { EncodeLeaf(s, valuebench::CreateNumber); }
void BM_EncodeLeaf_Strings(benchmark::State& s) { EncodeLeaf(s, valuebench::CreateString); }
void BM_EncodeLeaf_Structs(benchmark::State& s) { EncodeLeaf(s, valuebench::CreateStruct); }
void BM_DecodeLeaf_Numbers(benchmark::State& s) { DecodeLeaf(s, valuebench::CreateNumber); }
void BM_DecodeLeaf_Strings(benchmark::State& s) { DecodeLeaf(s, valuebench::CreateString); }
void BM_DecodeLeaf_Structs(benchmark::State& s) { DecodeLeaf(s, valuebench::CreateStruct); }

BENCHMARK(BM_EncodeLeaf_Numbers);
BENCHMARK(BM_EncodeLeaf_Strings);
BENCHMARK(BM_EncodeLeaf_Structs);
BENCHMARK(BM_DecodeLeaf_Numbers);
BENCHMARK(BM_DecodeLeaf_Strings);
BENCHMARK(BM_DecodeLeaf_Structs);

}  // namespace
}  // namespace tarn
