// The hash list: a count and that many hashes, as one byte string
//
//   count    4 bytes, unsigned, big-endian
//   hashes  20 bytes each, the raw SHA-1 digests, one after another
//
// (docs/chunk-stream.md). It carries the hints at the head of a write of
// chunks and the hashes of chunks a store refused. The writer writes the
// hashes in the order given; the reader gives them back in that order,
// duplicates included.
//
// Plain functions on the caller's thread, taking no lock. A list that ends
// early is a CorruptDataError that says how far it got; the reader sets
// aside memory for a count only as the hashes actually arrive.
#pragma once

#include <span>
#include <vector>

#include "tarn/chunks/byte_stream.h"
#include "tarn/hash/hash.h"

namespace tarn {

// Writes the list of hashes to w. Raises an InvalidArgumentError when there
// are 2^32 hashes or more (nothing is written), and w's failure.
void SerializeHashes(ByteWriter& w, std::span<const Hash> hashes);
// Writes the 20 digest bytes of h. Raises w's failure.
void SerializeHash(ByteWriter& w, const Hash& h);

// Reads one list from r: its hashes in order. Raises a CorruptDataError
// when r ends inside it, and r's failure.
std::vector<Hash> DeserializeHashes(ByteReader& r);
// Reads one digest. Raises a CorruptDataError when r ends before 20 bytes
// have arrived, and r's failure.
Hash DeserializeHash(ByteReader& r);

}  // namespace tarn
