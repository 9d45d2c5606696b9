// The byte-level writer and reader under the value and type encodings.
//
// Byte forms (little-endian, no alignment, padding, separators or markers):
//
//   uint8    1 byte
//   uint32   4 bytes, least significant first
//   uint64   8 bytes, least significant first
//   float64  the 64 IEEE-754 bits of the double, as a uint64
//   bool     1 byte: 01 true, 00 false (on reading only 01 is true)
//   string   uint32 byte length, then the bytes unchanged
//   bytes    the same form as string
//   hash     the 20 digest bytes, no length
//   raw      bytes copied unchanged, no length (a type's cached encoding)
//
//   "abc" -> 03 00 00 00 61 62 63      1.0 -> 00 00 00 00 00 00 F0 3F
//
// Offsets and lengths are unsigned 32-bit. An encoding is limited to 2^31
// bytes (2 GiB): a write that would take the writer past that raises a
// InvariantError before anything is stored, and the writer is unchanged.
// A read that would go past the end of the reader's bytes raises a
// InvariantError naming what was needed and what was left; nothing beyond
// the end is read, and a length field is checked against the bytes that
// remain before anything is allocated for it.
//
// A writer or reader belongs to one thread and takes no lock. Every read and
// write is inline: they run once per element when values are encoded and
// decoded.
//
// BinaryTarnWriter (binary_writer.h) writes these forms and BinaryTarnReader
// (binary_reader.h) reads them; this header brings both.
#pragma once

#include "tarn/codec/binary_reader.h"
#include "tarn/codec/binary_writer.h"
#include "tarn/value/limits.h"
