// Hash slots and the type cache used from many threads at once; run under
// the thread sanitizer (suite names contain Concurrent).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tarn/codec/encode.h"
#include "tarn/value/struct.h"
#include "tarn/value/type_cache.h"

namespace tarn {
namespace {

constexpr int kThreads = 8;

// Runs f(i) on kThreads threads released together.
template <class F>
void OnManyThreads(F f) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    // i is captured by value because the loop changes it while the threads run; the rest can go by
    // reference, as the joins below outlast every use.
    threads.emplace_back([&, i] {
      // Each thread counts itself in and spins until all kThreads have arrived, so the calls of f
      // overlap.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      f(i);
    });
  }
  for (auto& t : threads) t.join();
}

TEST(ValueHashConcurrent, OneStructHashedFromManyThreads) {
  const Type* t = MakeStructType("Conc", {"n", "s"}, {NumberType(), StringType()});
  Struct expected_twin = NewStructWithType(t, {Number(1), String("shared")});
  // Taken from a twin with its own node, so computing it leaves the hash slots of the structs made
  // below alone.
  Hash want = EncodeValue(expected_twin, nullptr).Hash();
  for (int round = 0; round < 20; round++) {
    Struct s = NewStructWithType(t, {Number(1), String("shared")});
    std::vector<Hash> got(kThreads);
    // Odd threads go through Value::Hash and its slot, even ones hash the encoding themselves.
    // Each writes its own element of got, so the results need no lock.
    OnManyThreads([&](int i) { got[i] = (i % 2) ? s.Hash() : EncodeValue(s, nullptr).Hash(); });
    for (const Hash& h : got) EXPECT_EQ(h, want);
    EXPECT_EQ(s.Hash(), want);
  }
}

TEST(ValueHashConcurrent, FreshTypesAndRefsHashedFromManyThreads) {
  for (int round = 0; round < 10; round++) {
    // The name runs from Rounda to Roundj, so each round asks for a type no earlier round has
    // made.
    const Type* t = MakeStructType("Round" + std::string(1, static_cast<char>('a' + round)), {"x"},
                                   {NumberType()});
    Ref r = NewRef(Number(round));
    std::vector<Hash> types(kThreads), refs(kThreads);
    OnManyThreads([&](int i) {
      types[i] = t->Hash();
      refs[i] = r.Hash();
    });
    for (int i = 1; i < kThreads; i++) {
      EXPECT_EQ(types[i], types[0]);
      EXPECT_EQ(refs[i], refs[0]);
    }
  }
}

TEST(TypeCacheConcurrent, ManyThreadsGetTheSameInternedTypes) {
  std::vector<const Type*> lists(kThreads), nodes(kThreads), unions(kThreads);
  OnManyThreads([&](int i) {
    lists[i] = MakeListType(MakeMapType(StringType(), NumberType()));
    // Cycle level 0 stands for the enclosing struct, so the element type of the children list must
    // come out as the very node type checked below.
    nodes[i] = MakeStructType("ConcNode", {"children", "value"},
                              {MakeListType(MakeCycleType(0)), NumberType()});
    // Both member orders must give one interned union.
    unions[i] = (i % 2) ? MakeUnionType({NumberType(), BoolType()})
                        : MakeUnionType({BoolType(), NumberType()});
    // Reading published types while others make new ones.
    EXPECT_TRUE(nodes[i]->HasSerialization());
    EXPECT_EQ(nodes[i]->struct_desc().fields[0].t->ElemTypes()[0], nodes[i]);
  });
  for (int i = 1; i < kThreads; i++) {
    // Pointers are compared, not structure: interning promises one object per type.
    EXPECT_EQ(lists[i], lists[0]);
    EXPECT_EQ(nodes[i], nodes[0]);
    EXPECT_EQ(unions[i], unions[0]);
  }
}

}  // namespace
}  // namespace tarn
