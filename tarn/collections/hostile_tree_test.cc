// Trees from elsewhere: chunks named by their hashes may still form a chain
// far deeper than any tree the chunker builds, and a store that does not
// check names may hand out nodes that name themselves. Reads, edits and the
// end of a cursor must neither overflow the stack nor loop.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "absl/strings/str_format.h"

#include "tarn/base/coding.h"
#include "tarn/base/error.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/codec/decode.h"
#include "tarn/codec/encode.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/store/value_store.h"
#include "tarn/testing/test_support.h"
#include "tarn/value/limits.h"

namespace tarn {
namespace {

using testutil::FailureText;
using testutil::Raises;
using testutil::Unhex;

const std::string kOne = Unhex("01 00 00 00 00 00 00 F0 3F");  // the Number 1

std::string Encoded(const Value& v) { return std::string(EncodeValue(v, nullptr).Data()); }

// A List of Number node of one tuple: a ref to `child` of `height`, over
// `leaves` leaf items (as the tuple claims).
std::string OneTupleNode(const Hash& child, uint64_t height, uint64_t leaves = 1) {
  std::string b = Unhex("05 01 01 01 00 00 00 07 05 01");
  b.append(reinterpret_cast<const char*>(child.Digest().data()), kDigestSize);
  char n[8];
  EncodeFixed64(n, height);
  b.append(n, 8);
  b += Encoded(Number(static_cast<double>(leaves)));
  EncodeFixed64(n, leaves);
  b.append(n, 8);
  return b;
}

// Chains of correctly named one-tuple nodes: within the level bound a chain
// reads and edits like any list; past it every walk down it is refused,
// whatever its length (a million levels once overflowed the stack).
TEST(HostileTrees, ChainsDeeperThanTheLevelBoundAreRefused) {
  for (uint64_t levels : {uint64_t{kMaxTreeLevels - 1}, uint64_t{kMaxTreeLevels}, uint64_t{1000000}}) {
    auto store = NewMemoryStore();
    Chunk below = NewChunk(Unhex("05 01 00 01 00 00 00") + kOne);  // the leaf [1]
    store->Put(below);
    for (uint64_t height = 1; height <= levels; height++) {
      below = NewChunk(OneTupleNode(below.Hash(), height));
      store->Put(below);
    }
    auto vs = NewValueStore(store);
    List list(vs->ReadValue(below.Hash()));
    EXPECT_EQ(list.Len(), 1u);
    if (levels < kMaxTreeLevels) {
      EXPECT_TRUE(list.Get(0).Equals(Number(1)));
      EXPECT_EQ(list.Append({Number(2)}).Hash(), NewList({Number(1), Number(2)}).Hash());
    } else {
      const std::string deeper = absl::StrFormat("a tree deeper than %d levels", kMaxTreeLevels);
      EXPECT_TRUE(Raises([&] { list.Get(0); }, deeper)) << levels;
      EXPECT_TRUE(Raises([&] { list.Append({Number(2)}); }, deeper)) << levels;
      EXPECT_TRUE(Raises([&] { list.Get(0); }, "chunk sha1-")) << levels;
    }
  }
}

TEST(HostileTrees, NodesThatNameThemselvesOrEachOtherAreRefused) {
  const Hash a = Hash::FromData("a", 1), b = Hash::FromData("b", 1);
  struct Case {
    const char* name;
    std::vector<std::pair<Hash, std::string>> chunks;
  };
  const std::vector<Case> cases = {
      {"itself", {{a, OneTupleNode(a, 5)}}},
      {"each other", {{a, OneTupleNode(b, 5)}, {b, OneTupleNode(a, 4)}}},
  };
  for (const Case& c : cases) {
    auto store = NewMemoryStore();
    for (const auto& [h, bytes] : c.chunks)
      store->Put(Chunk(h, std::make_shared<const std::string>(bytes)));
    auto vs = NewValueStore(store);
    List list(vs->ReadValue(a));
    EXPECT_TRUE(Raises([&] { list.Get(0); }, "is not below the height")) << c.name;
    EXPECT_TRUE(Raises([&] { list.Get(0); }, "chunk " + a.ToString().substr(0, 10))) << c.name;
  }
}

// A node may claim any leaf count for its one leaf of one item: nothing is
// allocated by the claim (once 10^8 reserved 2.4 GB, 10^12 aborted and
// 1.8e19 escaped as a standard-library exception), and a claim that the
// child does not bear out is refused as corrupt when the child is read
// (once some walks met it deep in a cursor as a broken invariant).
TEST(HostileTrees, ClaimedLeafCountsAllocateNothingAndMustMatchTheChild) {
  for (uint64_t claim : {uint64_t{2}, uint64_t{100000000}, uint64_t{1000000000000},
                         uint64_t{18000000000000000000u}}) {
    auto store = NewMemoryStore();
    Chunk leaf = NewChunk(Unhex("05 01 00 01 00 00 00") + kOne);
    Chunk root = NewChunk(OneTupleNode(leaf.Hash(), 1, claim));
    store->Put(leaf);
    store->Put(root);
    auto vs = NewValueStore(store);
    List list(vs->ReadValue(root.Hash()));
    EXPECT_EQ(list.Len(), claim);
    const std::string refused =
        absl::StrFormat("chunk %s: holds 1 leaf items, not the %d", leaf.Hash().ToString(), claim);
    auto corrupt = [&](const std::function<void()>& f) {
      try {
        f();
      } catch (const CorruptDataError& e) {
        return e.Message().find(refused) != std::string::npos;
      }
      return false;
    };
    EXPECT_TRUE(corrupt([&] { list.ChildValues(); })) << claim;
    EXPECT_TRUE(corrupt([&] { list.Get(claim - 1); })) << claim;
    EXPECT_TRUE(corrupt([&] { list.Map([](const Value& v, uint64_t) { return v; }); })) << claim;
  }
}

// Set elements and map keys ordered by hash (here lists) must ascend too. A
// leaf from elsewhere that holds them out of order reads as it is in a walk,
// but its first search (a lookup, an edit) refuses it, naming the two keys,
// where it would otherwise miss keys that are there.
TEST(HostileTrees, KeysOutOfHashOrderAreRefusedAtTheFirstSearch) {
  List a = NewList({Number(1)}), b = NewList({Number(2)});
  if (b.Hash() < a.Hash()) std::swap(a, b);
  const std::string ea = Encoded(a), eb = Encoded(b);
  // The encoding with the runs x and y (adjacent, in that order) swapped.
  auto swapped = [](std::string bytes, const std::string& x, const std::string& y) {
    const size_t at = bytes.find(x + y);
    EXPECT_NE(at, std::string::npos);
    bytes.replace(at, x.size() + y.size(), y + x);
    return bytes;
  };
  struct Case {
    const char* name;
    Value good;
    std::string x, y;  // the first and second item's bytes
  };
  const Case cases[] = {
      {"set", NewSet({a, b}), ea, eb},
      {"map", NewMap({a, Number(1), b, Number(2)}), ea + Encoded(Number(1)),
       eb + Encoded(Number(2))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto vs = NewValueStore(NewMemoryStore());
    Value bad = DecodeValue(NewChunk(swapped(Encoded(c.good), c.x, c.y)), vs);
    size_t walked = 0;
    const std::function<void()> lookup = [&] {
      if (bad.Kind() == kSetKind) {
        Set(bad).Has(a);
      } else {
        Map(bad).Has(a);
      }
    };
    if (bad.Kind() == kSetKind) {
      Set(bad).IterAll([&](const Value&) { ++walked; });
    } else {
      Map(bad).IterAll([&](const Value&, const Value&) { ++walked; });
    }
    EXPECT_EQ(walked, 2u);
    EXPECT_TRUE(Raises(lookup, "is not above the one before it")) << FailureText(lookup);
    EXPECT_TRUE(Raises(lookup, b.Hash().ToString()));  // and again: nothing is remembered
    // The canonical order searches as ever.
    EXPECT_TRUE(c.good.Kind() == kSetKind ? Set(c.good).Has(b) : Map(c.good).Has(b));
  }
}

}  // namespace
}  // namespace tarn
