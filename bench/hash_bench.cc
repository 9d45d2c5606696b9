// Hashing cost: FromData next to the SHA-1 calls it is built on, and next to
// the EVP route (a per-thread context over a digest fetched once), on the
// input sizes that matter: a Number's encoding (9 bytes), a short string
// value (37), typical leaf chunks (600, 2048) and a large blob (32 MiB).
//
// Run: tarn_bench --benchmark_filter=Hash
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "tarn/hash/hash.h"

namespace {

std::string Input(size_t n) {
  std::string s(n, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (char& c : s) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  return s;
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {9, 37, 600, 2048, 32 << 20}) b->Arg(n);
}

void BM_HashFromData(benchmark::State& state) {
  const std::string in = Input(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    tarn::Hash h = tarn::Hash::FromData(in);
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashFromData)->Apply(Sizes);

void BM_HashDirectSha1(benchmark::State& state) {
  const std::string in = Input(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    SHA_CTX ctx;
    SHA1_Init(&ctx);
    SHA1_Update(&ctx, in.data(), in.size());
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1_Final(d, &ctx);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashDirectSha1)->Apply(Sizes);

// The EVP candidate: the digest is fetched once per process and the context
// reused per thread, which is the cheapest way to use EVP repeatedly.
void BM_HashEvpReusedContext(benchmark::State& state) {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  thread_local EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const std::string in = Input(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestInit_ex2(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, in.data(), in.size());
    EVP_DigestFinal_ex(ctx, d, &len);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashEvpReusedContext)->Apply(Sizes);

void BM_HashHasherInPieces(benchmark::State& state) {
  const std::string in = Input(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    tarn::Hasher h;
    h.Update(in.data(), in.size() / 2);
    h.Update(in.data() + in.size() / 2, in.size() - in.size() / 2);
    benchmark::DoNotOptimize(h.Final());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashHasherInPieces)->Apply(Sizes);

void BM_HashStringAndParse(benchmark::State& state) {
  const tarn::Hash h = tarn::Hash::FromData("text form");
  for (auto _ : state) {
    std::string s = h.ToString();
    benchmark::DoNotOptimize(tarn::Hash::MaybeParse(s));
  }
}
BENCHMARK(BM_HashStringAndParse);

}  // namespace

#pragma GCC diagnostic pop
