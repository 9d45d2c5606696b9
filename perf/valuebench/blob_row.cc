/*
 * Times one blob's round trip through an in-memory store: build and commit it, then read it back
 * through a second database over the same store. Making the input and comparing the result stay
 * outside both timings. The comparison also catches a read cut short by an error, which readAll
 * does not report.
 */
#include "perf/valuebench/blob_row.h"

#include <chrono>

#include "chunks/memory_store.h"
#include "d/assertions.h"
#include "datas/database.h"
#include "dataset/dataset.h"
#include "perf/valuebench/blob_bytes.h"
#include "types/blob.h"
#include "types/blob_build.h"
#include "types/blob_reader.h"
#include "types/byte_source.h"

namespace tarn::valuebench {

namespace {

using clock = std::chrono::steady_clock;

int64_t nanosSince(clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - start).count();
}

// Reads r to its end; a read error ends the reading like the end of data.
std::vector<uint8_t> readAll(types::BlobReader& r, uint64_t sizeHint) {
  std::vector<uint8_t> out(sizeHint);
  size_t have = 0;
  while (true) {
    // An exact hint fills the buffer before the end is reported, so it grows once more to give the
    // last Read room. A hint of 0 grows to 8192, then 24576.
    if (have == out.size()) out.resize(out.size() * 2 + 8192);
    types::ReadResult got = r.Read(out.data() + have, out.size() - have);
    // Count first: bytes may come together with the end.
    have += got.n;
    if (got.err) break;
  }
  out.resize(have);
  return out;
}

}  // namespace

blobDurations runBlobTest(uint64_t blobSize) {
  blobDurations out{};
  auto store = chunks::NewMemoryStore();
  dataset::Dataset ds = dataset::NewDataset(datas::NewDatabase(store), "test");
  std::vector<uint8_t> blobBytes = makeBlobBytes(blobSize);

  clock::time_point start = clock::now();
  {
    types::MemoryByteSource source(blobBytes.data(), blobBytes.size());
    types::Blob blob = types::NewBlob(source);
    ds.Commit(blob);
  }
  out.buildDuration = nanosSince(start);

  dataset::Dataset fresh = dataset::NewDataset(datas::NewDatabase(store), "test");
  start = clock::now();
  types::Blob head(fresh.HeadValue());
  types::BlobReader reader = head.Reader();
  std::vector<uint8_t> outBytes = readAll(reader, head.Len());
  out.readDuration = nanosSince(start);

  d::Chk.True(blobBytes == outBytes);
  return out;
}

}  // namespace tarn::valuebench
