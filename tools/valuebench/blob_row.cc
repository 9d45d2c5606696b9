#include "tools/valuebench/blob_row.h"

#include <chrono>
#include <cstring>
#include <optional>

#include "tarn/chunks/memory_store.h"
#include "tarn/base/assertions.h"
#include "tarn/db/database.h"
#include "tarn/db/dataset.h"
#include "tools/valuebench/big_buffer.h"
#include "tools/valuebench/blob_bytes.h"
#include "tarn/collections/blob.h"
#include "tarn/collections/blob_build.h"
#include "tarn/collections/blob_reader.h"
#include "tarn/collections/byte_source.h"

namespace tarn::valuebench {

namespace {

using clock = std::chrono::steady_clock;

int64_t nanosSince(clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - start).count();
}

struct readBytes {
  bigBuffer buf;
  size_t n = 0;
};

// Reads r to its end into buf, which grows only when the blob is longer: a
// buffer of the blob's length is filled, and the last Read, of no bytes,
// meets the end. A read error ends the reading like the end of data.
readBytes readAll(BlobReader& r, bigBuffer buf) {
  readBytes out{std::move(buf), 0};
  while (true) {
    if (out.n == out.buf.size() && r.pos() < r.Len()) {
      bigBuffer more(out.buf.size() * 2 + 8192);
      if (out.n > 0) std::memcpy(more.data(), out.buf.data(), out.n);
      out.buf = std::move(more);
    }
    ReadResult got = r.Read(out.buf.data() + out.n, out.buf.size() - out.n);
    out.n += got.n;
    if (got.err) break;
  }
  return out;
}

}  // namespace

blobDurations runBlobTest(uint64_t blobSize) {
  blobDurations out{};
  auto store = NewMemoryStore();
  Dataset ds = NewDataset(NewDatabase(store), "test");
  std::vector<uint8_t> blobBytes = makeBlobBytes(blobSize);

  // The in-memory blob is freed after the clock is read: taking its tree
  // apart is neither building nor committing.
  std::optional<Blob> blob;
  clock::time_point start = clock::now();
  {
    MemoryByteSource source(blobBytes.data(), blobBytes.size());
    blob.emplace(NewBlob(source));
    ds.Commit(*blob);
  }
  out.buildDuration = nanosSince(start);
  blob.reset();

  Dataset fresh = NewDataset(NewDatabase(store), "test");
  // The buffer the blob is read into is the benchmark's, not the library's:
  // it is made, and its pages touched, before the clock is read, as the
  // bytes written were. It has the length the blob will have.
  bigBuffer into(blobBytes.size());
  if (into.size() > 0) std::memset(into.data(), 0, into.size());
  start = clock::now();
  Blob head(fresh.HeadValue());
  BlobReader reader = head.Reader();
  readBytes outBytes = readAll(reader, std::move(into));
  out.readDuration = nanosSince(start);

  Chk.True(outBytes.n == blobBytes.size() &&
              (outBytes.n == 0 || std::memcmp(outBytes.buf.data(), blobBytes.data(), outBytes.n) == 0));
  return out;
}

}  // namespace tarn::valuebench
