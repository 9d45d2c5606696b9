// The hash of a value against one SHA-1 of the same encoded bytes: hashing
// is encoding plus SHA-1, so the encoding part must stay small beside it.
#include <benchmark/benchmark.h>

// The fastest SHA-1 libcrypto offers is the low-level one that FromData
// also uses; the one-shot SHA1() goes through a provider fetch per call.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <vector>

#include "tarn/codec/encode.h"
#include "tarn/value/struct.h"
#include "tools/valuebench/values.h"

namespace tarn {
namespace {

// Values cycled through per benchmark: enough to leave the L1 cache, few enough
// to stay in L2, so the figures show the cost of the code rather than of
// main-memory misses (which hit the SHA-1 side less: its bytes are contiguous).
constexpr size_t kBatch = 1024;

std::vector<Value> MakeValues(Value (*make)(uint64_t), uint64_t from = 0) {
  std::vector<Value> vs;
  vs.reserve(kBatch);
  for (uint64_t i = 0; i < kBatch; i++) vs.push_back(make(from + i));
  return vs;
}

// One libcrypto SHA-1 over each value's encoding.
void Sha1Of(benchmark::State& state, Value (*make)(uint64_t)) {
  std::vector<std::string> encodings;
  for (const Value& v : MakeValues(make)) {
    encodings.emplace_back(EncodeValue(v, nullptr).Data());
  }
  size_t i = 0;
  unsigned char out[SHA_DIGEST_LENGTH];
  for (auto _ : state) {
    const std::string& e = encodings[i++ % kBatch];
    SHA_CTX ctx;
    SHA1_Init(&ctx);
    SHA1_Update(&ctx, e.data(), e.size());
    SHA1_Final(out, &ctx);
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(std::to_string(encodings[0].size()) + " bytes");
}

void BM_NumberHash(benchmark::State& state) {
  auto vs = MakeValues(valuebench::CreateNumber);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(vs[i++ % kBatch].Hash());
}
void BM_NumberSha1(benchmark::State& state) { Sha1Of(state, valuebench::CreateNumber); }

void BM_StringHash(benchmark::State& state) {
  auto vs = MakeValues(valuebench::CreateString);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(vs[i++ % kBatch].Hash());
}
void BM_StringSha1(benchmark::State& state) { Sha1Of(state, valuebench::CreateString); }

// Every iteration hashes a struct whose slot is still empty: batches of
// fresh structs are made outside the timed part.
void BM_StructHashFresh(benchmark::State& state) {
  std::vector<Value> vs;
  size_t i = kBatch;
  uint64_t next = 0;
  for (auto _ : state) {
    if (i == kBatch) {
      state.PauseTiming();
      vs = MakeValues(valuebench::CreateStruct, next);
      next += kBatch;
      i = 0;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(vs[i++].Hash());
  }
}
// The encode-and-digest path itself (GetHash), on the same struct each time.
void BM_StructGetHash(benchmark::State& state) {
  auto vs = MakeValues(valuebench::CreateStruct);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(GetHash(vs[i++ % kBatch]));
}
// After the first Hash the slot answers.
void BM_StructHashCached(benchmark::State& state) {
  auto vs = MakeValues(valuebench::CreateStruct);
  for (const auto& v : vs) v.Hash();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(vs[i++ % kBatch].Hash());
}
void BM_StructSha1(benchmark::State& state) { Sha1Of(state, valuebench::CreateStruct); }

BENCHMARK(BM_NumberHash);
BENCHMARK(BM_NumberSha1);
BENCHMARK(BM_StringHash);
BENCHMARK(BM_StringSha1);
BENCHMARK(BM_StructHashFresh);
BENCHMARK(BM_StructGetHash);
BENCHMARK(BM_StructHashCached);
BENCHMARK(BM_StructSha1);

}  // namespace
}  // namespace tarn
