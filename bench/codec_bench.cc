// Encoding and decoding one leaf chunk of 64 elements: numbers, 32-byte
// strings and "S1" structs, as the benchmark rows store them.
#include <benchmark/benchmark.h>

#include "tools/valuebench/values.h"
#include "tarn/codec/decode.h"
#include "tarn/codec/encode.h"
#include "tarn/tree/leaf_sequences.h"
#include "tarn/collections/list.h"

namespace tarn {
namespace {

constexpr int kLeaf = 64;

List leafOf(Value (*make)(uint64_t)) {
  ValueSlice vs;
  for (uint64_t i = 0; i < kLeaf; i++) vs.push_back(make(i));
  return newList(newListLeafSequence(nullptr, std::move(vs)));
}

void encodeLeaf(benchmark::State& state, Value (*make)(uint64_t)) {
  List l = leafOf(make);
  size_t bytes = 0;
  for (auto _ : state) {
    Chunk c = EncodeValue(l, nullptr);
    bytes = c.Data().size();
    benchmark::DoNotOptimize(c);
  }
  state.SetItemsProcessed(state.iterations() * kLeaf);
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetLabel(std::to_string(bytes) + " bytes");
}

void decodeLeaf(benchmark::State& state, Value (*make)(uint64_t)) {
  Chunk c = EncodeValue(leafOf(make), nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(DecodeValue(c, nullptr));
  state.SetItemsProcessed(state.iterations() * kLeaf);
  state.SetBytesProcessed(state.iterations() * c.Data().size());
}

void BM_EncodeLeaf_Numbers(benchmark::State& s) { encodeLeaf(s, valuebench::createNumber); }
void BM_EncodeLeaf_Strings(benchmark::State& s) { encodeLeaf(s, valuebench::createString); }
void BM_EncodeLeaf_Structs(benchmark::State& s) { encodeLeaf(s, valuebench::createStruct); }
void BM_DecodeLeaf_Numbers(benchmark::State& s) { decodeLeaf(s, valuebench::createNumber); }
void BM_DecodeLeaf_Strings(benchmark::State& s) { decodeLeaf(s, valuebench::createString); }
void BM_DecodeLeaf_Structs(benchmark::State& s) { decodeLeaf(s, valuebench::createStruct); }

BENCHMARK(BM_EncodeLeaf_Numbers);
BENCHMARK(BM_EncodeLeaf_Strings);
BENCHMARK(BM_EncodeLeaf_Structs);
BENCHMARK(BM_DecodeLeaf_Numbers);
BENCHMARK(BM_DecodeLeaf_Strings);
BENCHMARK(BM_DecodeLeaf_Structs);

}  // namespace
}  // namespace tarn
