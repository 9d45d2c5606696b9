// The value decoder: turns the encoding written by encode.h back into
// values, interning every type it reads in a type cache.
//
// Decoding holds the cache's lock for a whole chunk (released also when a
// failure is raised), so decodes through one cache run one at a time; with
// the static cache that is every DecodeValue in the process. Nothing called
// while decoding takes that lock again.
//
// Collections come back lazily: a decoded meta sequence holds refs to its
// children and the given ValueReader, through which cursors load them.
// Struct fields and collection items are not checked against their types.
// The strings and structs of one chunk share a few blocks of nodes (string
// bytes included), so any value decoded from a chunk keeps its block (its
// neighbours' nodes and their bytes) alive.
// A decoded leaf that holds no refs knows it and answers Chunks() without a
// walk.
//
// Decoding is strict: it accepts exactly the bytes the encoder writes (bool
// and meta flag bytes 00 or 01, no bytes after the value, set elements and
// map keys strictly increasing (those ordered by hash only after all
// ordered by content: their digests are not taken here, and the leaf checks
// their order at its first search instead) and none NaN or -0, unions flat
// and ordered by hash, collection types the unions of their items' or
// children's types,
// tuple keys as the chunkers make them, no type with an unresolved cycle)
// and refuses anything else with "non-canonical encoding: ...". So every
// decoded value re-encodes to the very bytes it came from, and a chunk's
// name is the hash of its value.
//
// Bad input raises a CorruptDataError (naming the chunk, from DecodeValue)
// and never reads past the end of the bytes: a truncated encoding or a
// length beyond the end fails in the reader; a kind byte of 13 or more in a
// type fails "Should be true: kind byte %d is not a type kind"; a value of type Value, Cycle
// or Union fails "A value instance can never have type %s"; a meta tuple
// whose first part is not a Ref fails the kind check; bad struct or field
// names fail their name checks. Types nested more than kMaxDecodeDepth
// levels deep fail too. Trie nodes, idents and types interned before a
// failure stay in the cache, which remains usable.
#pragma once

#include <string_view>

#include "tarn/chunks/chunk.h"
#include "tarn/value/limits.h"
#include "tarn/value/type_cache.h"
#include "tarn/value/value.h"
#include "tarn/value/value_reader_writer.h"

namespace tarn {

// The value of a chunk, decoded through the static type cache; the chunk's
// hash is stored in the slot of a struct or collection. Raises for an empty
// chunk ("Should be false").
Value DecodeValue(const Chunk& c, ValueReaderPtr vr);

// The value whose encoding is the bytes (bytes after it are refused),
// decoded through tc. The bytes need not outlive the result.
Value DecodeFromBytes(std::string_view bytes, ValueReaderPtr vr, TypeCache& tc);

}  // namespace tarn
