// A fixed history of commits for the tests that reopen a store in another
// process: several versions of lists, sets, maps and a blob, over four
// datasets, in one order. The values are pure functions of their step, so
// a writer and a reader in different processes build the same values and
// the same hashes. Any thread; blobs are built with the library's threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarn/collections/blob_build.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/memory_byte_source.h"
#include "tarn/collections/set.h"
#include "tarn/value/value.h"
#include "tools/valuebench/values.h"

namespace tarn::testutil {

struct HistoryStep {
  std::string dataset;
  Value value;
};

// n pseudo-random bytes of seed (a 64-bit linear congruential stream).
inline std::vector<uint8_t> HistoryBytes(uint64_t seed, size_t n) {
  std::vector<uint8_t> out(n);
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    out[i] = static_cast<uint8_t>(x >> 56);
  }
  return out;
}

inline std::vector<HistoryStep> DiskHistory() {
  using valuebench::CreateNumber;
  using valuebench::CreateString;
  using valuebench::CreateStruct;
  auto list = [](uint64_t n) {
    std::vector<Value> vs;
    for (uint64_t i = 0; i < n; ++i) vs.push_back(CreateNumber(i));
    return Value(NewList(std::move(vs)));
  };
  auto set = [](uint64_t from, uint64_t n) {
    std::vector<Value> vs;
    for (uint64_t i = from; i < from + n; ++i) vs.push_back(CreateString(i));
    return Value(NewSet(std::move(vs)));
  };
  auto map = [](uint64_t n, uint64_t shift) {
    std::vector<Value> kvs;
    for (uint64_t i = 0; i < n; ++i) {
      kvs.push_back(CreateString(i));
      kvs.push_back(CreateStruct(i + shift));
    }
    return Value(NewMap(std::move(kvs)));
  };
  auto blob = [](uint64_t seed, size_t n) {
    MemoryByteSource source(HistoryBytes(seed, n));
    return Value(NewBlob(source));
  };
  return {
      {"lists", list(10000)},    {"maps", map(3000, 0)},    {"blob", blob(1, 1 << 20)},
      {"lists", list(12000)},    {"sets", set(0, 5000)},    {"maps", map(3000, 7)},
      {"blob", blob(2, 300000)}, {"sets", set(2500, 5000)}, {"lists", list(9000)},
  };
}

}  // namespace tarn::testutil
