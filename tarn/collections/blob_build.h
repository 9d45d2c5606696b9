// Building blobs from byte streams.
//
// NewStreamingBlob reads a ByteSource to its end on a reading task, cuts it
// into leaves where the blob leaf rolling hash (64-byte window, pattern
// 0x7FF, never reset) fires, turns the leaves into leaf chunks and their
// tuples on the ordered parallel pipeline (16 workers, input queue of 16),
// and assembles the levels above the leaves with a sequence chunker of the
// Blob meta levels. Equal bytes give equal leaves, trees and hashes however
// the source hands them out.
//
// The leaf level runs in parallel too: the reading task reads the stream in
// pieces of 512 KiB (with reads of at most 8192 bytes; a source whose bytes
// lie in memory, ByteSource::TakeRemaining, is cut into pieces in place,
// without a copy), and each piece is one pipeline item. Its worker finds
// the piece's boundaries, warmed up with the 64 bytes before it (a boundary
// depends on those alone), and makes every leaf that lies wholly inside the
// piece; the calling thread makes the leaves that span pieces, gathered in
// a buffer of 8192 bytes that doubles when full, and appends every leaf's
// tuple in stream order. Between the pipeline and the calling thread the
// results of up to 16 pieces wait in a queue, which a task of the build
// fills, so that workers do not wait for the assembly of earlier pieces.
//
// The calling thread blocks until the blob is complete; the source is used
// only until the call returns. Failures of the source (a read error) and of
// the store are raised on the calling thread once every task of the build
// has ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "tarn/collections/blob.h"
#include "tarn/collections/byte_source.h"
#include "tarn/tree/chunk_fn.h"
#include "tarn/tree/meta_tuple.h"
#include "tarn/tree/sequence.h"
#include "tarn/value/value_reader_writer.h"

namespace tarn {

// A blob held in memory: NewStreamingBlob of r with no store.
Blob NewBlob(ByteSource& r);

// Reads r to its end and returns the blob of its bytes. With a store, every
// leaf and meta node is written through vrw's WriteValue as soon as it is
// made (by up to 16 threads at once: vrw must allow concurrent writes), the
// tuples hold no in-memory children, and every node of the returned blob
// reads its children through vrw. The blob holds the store weakly (for a
// ValueStore, through its reader()), so that a store that keeps what is
// written to it does not keep itself alive through the blob: once the store
// is gone, loading a child of the blob fails. Without a store (null), the
// whole tree stays in memory and nothing is written.
//
// Raises the source's failure when a read fails, and the IoError "byte
// stream: no progress" after 100 reads in a row that return neither bytes
// nor the end.
Blob NewStreamingBlob(ByteSource& r, std::shared_ptr<ValueReadWriter> vrw);
// As above with a store the caller owns. A ValueStore is read through its
// reader(), as above; any other store must outlive every read of the
// returned blob.
Blob NewStreamingBlob(ByteSource& r, ValueReadWriter* vrw);
inline Blob NewStreamingBlob(ByteSource& r, std::nullptr_t) { return NewBlob(r); }

// One leaf over buff, with vr as its reader. With sink, the leaf blob is
// written through sink->WriteValue and the tuple gets no child; otherwise
// the tuple's ref is NewRef of the leaf blob and its child that blob. The
// tuple's key and leaf count are the number of the leaf's bytes.
// The bytes come as a leaf buffer (NewBlobLeafBuffer, leaf_sequences.h):
// the leaf's encoding with its bytes filled in, which the leaf keeps.
std::pair<MetaTuple, SequencePtr> ChunkBlobLeaf(const ValueReaderPtr& vr, ValueWriter* sink,
                                                std::shared_ptr<const std::string> buff);

// The chunk function of blob leaves: copies the items (each a byte) into a
// leaf buffer and returns ChunkBlobLeaf(vr, sink, that buffer). Raises for an
// item that is not a byte.
MakeChunkFn NewBlobLeafChunkFn(ValueReaderPtr vr, ValueWriter* sink);

namespace internal {
// NewStreamingBlob with the size of the pieces that are scanned and chunked
// as one pipeline item; tests use small pieces to put piece edges
// everywhere. REQUIRES: blockSize >= 64 (checked).
Blob NewStreamingBlobWithBlockSize(ByteSource& r, std::shared_ptr<ValueReadWriter> vrw,
                                   size_t block_size);
}  // namespace internal

}  // namespace tarn
