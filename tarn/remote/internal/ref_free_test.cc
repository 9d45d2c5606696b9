/*
 * Checks IsRefFreeEncoding against the decoder on real chunks. Each value is written through a
 * value store into a memory store, and every chunk reachable from its root is then read back,
 * classified from its bytes and decoded to see whether it holds refs. The two kinds of mistake are
 * judged differently: claiming a chunk with refs is always a failure, while missing one without
 * refs fails just where the case asks for it.
 */
#include "tarn/remote/internal/ref_free.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarn/chunks/memory_store.h"
#include "tarn/codec/decode.h"
#include "tarn/collections/blob.h"
#include "tarn/collections/blob_build.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/memory_byte_source.h"
#include "tarn/collections/set.h"
#include "tarn/store/value_store.h"
#include "tarn/testing/chunk_graph.h"

namespace tarn::internal {
namespace {

std::vector<Value> Numbers(int n) {
  std::vector<Value> vs;
  for (int i = 0; i < n; i++) vs.push_back(Number(i));
  return vs;
}

// Every chunk of every value below, big ones cut into trees: a chunk the
// check calls free of refs must decode to a value without any, and the
// leaves a pull sends most of must be recognised.
TEST(IsRefFreeEncoding, NeverClaimsAChunkWithRefsAndKnowsTheCommonLeaves) {
  auto cs = NewMemoryStore();
  ValueStorePtr vs = NewValueStore(cs);
  std::string bytes(1 << 20, '\0');
  // Without the i / 251 term the bytes would repeat every 256.
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 131 + i / 251);
  MemoryByteSource src(bytes);
  const Blob blob = NewBlob(src);
  MemoryByteSource abc(std::string_view("abc"));
  const Blob small_blob = NewBlob(abc);
  const Ref num_ref = vs->WriteValue(Number(7));
  std::vector<Value> strings, refs, string_to_number, string_to_ref, lists;
  for (int i = 0; i < 20000; i++) {
    strings.push_back(String("s" + std::to_string(i)));
    // Keys and values alternate in one flat vector, the form NewMap takes.
    string_to_number.insert(string_to_number.end(), {String("k" + std::to_string(i)), Number(i)});
  }
  for (int i = 0; i < 3000; i++) {
    refs.push_back(vs->WriteValue(String("r" + std::to_string(i))));
    string_to_ref.insert(string_to_ref.end(), {String("k" + std::to_string(i)), refs.back()});
  }
  // The lengths run from 0 to 6, so empty lists are among the elements.
  for (int i = 0; i < 100; i++) lists.push_back(NewList(Numbers(i % 7)));
  // root: what the check says of the value's own chunk; leaves: whether
  // every chunk of the tree without refs is recognised.
  struct Case {
    const char* name;
    Value v;
    bool root;
    bool leaves;
  };
  // The two cases with leaves false have elements that are not of one scalar kind. The check looks
  // at the type bytes alone and answers false for them even where a chunk holds no refs, so missed
  // chunks are accepted there.
  const std::vector<Case> cases = {
      {"number", Number(3), true, true},
      {"string", String("x"), true, true},
      {"bool", Bool(true), true, true},
      {"type", TypeValue(blob.Type()), true, true},
      {"blob leaf", small_blob, true, true},
      {"list of numbers", NewList(Numbers(10)), true, true},
      {"set of strings", NewSet({String("a"), String("b")}), true, true},
      {"map of strings to numbers", NewMap({String("a"), Number(1)}), true, true},
      {"blob tree", blob, false, true},
      {"long list of numbers", NewList(Numbers(100000)), false, true},
      {"long set of strings", NewSet(strings), false, true},
      {"long map of strings to numbers", NewMap(string_to_number), false, true},
      {"ref", num_ref, false, true},
      {"list of refs", NewList(refs), false, true},
      {"map of strings to refs", NewMap(string_to_ref), false, true},
      {"list of lists", NewList(lists), false, false},
      {"list of blobs", NewList({blob, blob}), false, true},
      {"list of numbers and strings", NewList({Number(1), String("a")}), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ref root = vs->WriteValue(c.v);
    // The checks below read cs directly and not through vs, so the written chunks must have
    // reached it by now.
    vs->Flush();
    EXPECT_EQ(IsRefFreeEncoding(cs->Get(root.TargetHash()).Data()), c.root);
    for (const Hash& h : testutil::ReachableChunks(*cs, root.TargetHash())) {
      const Chunk chunk = cs->Get(h);
      // The decoded value's own list of refs is the answer the check is measured against.
      const bool no_refs = DecodeValue(chunk, nullptr).Chunks().empty();
      if (IsRefFreeEncoding(chunk.Data())) {
        // A wrong true would let a chunk be sent before the chunks it names are stored, so this
        // holds in every case.
        EXPECT_TRUE(no_refs) << h.ToString();
      } else if (c.leaves && h != root.TargetHash()) {
        // A wrong false merely delays a chunk, so it counts in cases that expect their leaves to
        // be known. The root is left out because c.root has already settled it.
        EXPECT_FALSE(no_refs) << "a leaf not recognised: " << h.ToString();
      }
    }
  }
  // Encodings cut to 0, 1 or 2 bytes must give false, with no read past their end.
  for (std::string_view cut : {std::string_view(""), std::string_view("\x05", 1),
                               std::string_view("\x06\x02", 2), std::string_view("\x03\x00", 2)}) {
    EXPECT_FALSE(IsRefFreeEncoding(cut)) << cut.size();
  }
}

}  // namespace
}  // namespace tarn::internal
