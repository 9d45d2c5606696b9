// libFuzzer target of trees read from a store: the input is several chunks,
// put into an in-memory store, whose last one is read as a value and then
// walked, edited and committed and read back as a user would. Each chunk
// may name an earlier one: a 20-byte run that starts with "HASH" and a byte
// j becomes the hash of chunk j mod i of the i chunks before it,
// so the mutations form trees of meta nodes, leaves and commits rather than
// single chunks. Every input either works or raises a failure of the
// library's family; a crash, hang, sanitizer report or any other exception
// is a bug (the harness traps, so libFuzzer keeps the input).
//
// Input: u8:count, then per chunk u16:length (little-endian) and the bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tarn/base/error.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/collections/blob.h"
#include "tarn/collections/blob_reader.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/db/dataset.h"
#include "tarn/store/value_store.h"
#include "tarn/value/struct.h"

namespace {

using namespace tarn;

constexpr size_t kMaxChunks = 16;
constexpr size_t kMaxItems = 4096;  // walked per input, to keep inputs fast

std::vector<Chunk> SplitChunks(const uint8_t* data, size_t size) {
  std::vector<Chunk> chunks;
  if (size == 0) return chunks;
  const size_t count = std::min<size_t>(data[0], kMaxChunks);
  size_t at = 1;
  for (size_t i = 0; i < count && at + 2 <= size; i++) {
    const size_t n = std::min<size_t>(data[at] | (size_t{data[at + 1]} << 8), size - at - 2);
    std::string bytes(reinterpret_cast<const char*>(data) + at + 2, n);
    at += 2 + n;
    for (size_t p = 0; !chunks.empty() && p + kDigestSize <= bytes.size(); p++) {
      if (std::memcmp(bytes.data() + p, "HASH", 4) != 0) continue;
      const Hash& h = chunks[static_cast<uint8_t>(bytes[p + 4]) % chunks.size()].Hash();
      std::memcpy(bytes.data() + p, h.Digest().data(), kDigestSize);
      p += kDigestSize - 1;
    }
    if (bytes.empty()) continue;
    chunks.push_back(NewChunk(std::move(bytes)));
  }
  return chunks;
}

// Reads, walks and edits v; returns the edited value.
Value Edit(const Value& v) {
  switch (v.Kind()) {
    case kListKind: {
      List l(v);
      uint64_t seen = 0;
      l.Iter([&](const Value&, uint64_t) { return ++seen >= kMaxItems; });
      if (l.Len() > 0) {
        (void)l.Get(0);
        (void)l.Get(l.Len() - 1);
      }
      return l.Append({Number(1)}).Splice(l.Len() / 2, std::min<uint64_t>(l.Len(), 1), {String("x")});
    }
    case kSetKind: {
      Set s(v);
      uint64_t seen = 0;
      Value first;
      s.Iter([&](const Value& e) {
        if (first.IsNull()) first = e;
        return ++seen >= kMaxItems;
      });
      Set edited = s.Insert({Number(7), String("y")});
      if (!first.IsNull()) {
        (void)s.Has(first);
        edited = edited.Remove({first});
      }
      return edited;
    }
    case kMapKind: {
      Map m(v);
      uint64_t seen = 0;
      Value first;
      m.Iter([&](const Value& k, const Value&) {
        if (first.IsNull()) first = k;
        return ++seen >= kMaxItems;
      });
      Map edited = m.Set(String("k"), Number(2));
      if (!first.IsNull()) {
        (void)m.Get(first);
        edited = edited.Remove(first);
      }
      return edited;
    }
    case kBlobKind: {
      BlobReader r = Blob(v).Reader();
      uint8_t buf[4096];
      size_t total = 0;
      for (ReadResult rr = r.Read(buf, sizeof buf); !rr.end && total < (1 << 20);
           rr = r.Read(buf, sizeof buf)) {
        total += rr.n;
      }
      return v;
    }
    case kStructKind: {
      Struct s(v);
      for (const Value& f : s.Values()) {
        if (IsCollectionKind(f.Kind())) (void)Edit(f);
      }
      return v;
    }
    default:
      return v;
  }
}

void Run(const std::vector<Chunk>& chunks) {
  auto store = NewMemoryStore();
  for (const Chunk& c : chunks) store->Put(c);
  DatabasePtr db = NewDatabase(store);
  Value v = db->ReadValue(chunks.back().Hash());
  if (v.IsNull()) return;
  Value edited = Edit(v);
  Dataset ds = NewDataset(db, "fuzz").Commit(edited).value;
  Value back = NewDataset(NewDatabase(store), "fuzz").HeadValue();
  if (back.Hash() != edited.Hash()) __builtin_trap();
  (void)ds.Commit(v);  // and back to the value as read
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Chunk> chunks = SplitChunks(data, size);
  if (chunks.empty()) return 0;
  try {
    Run(chunks);
  } catch (const tarn::Error&) {
  } catch (...) {
    __builtin_trap();  // a failure outside the library's family
  }
  return 0;
}
