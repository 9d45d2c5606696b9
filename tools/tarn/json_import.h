// Reading JSON text into values, for `tarn import`:
//
//   array           List, in order
//   object          Map of String keys (a repeated key: the last one wins),
//                   or with structs on, a Struct of no name when every key is
//                   a field name (an ASCII letter, then letters, digits, '_')
//   number          Number (a double: "1.0" and "1" are one value)
//   string, bool    String, Bool
//   null            refused, as is a number beyond the double range
//
// Input of any size is read through a window of the file: a value that fits
// the window is parsed whole with simdjson's on-demand parser and built in
// memory; an array or object larger than the window is taken apart element
// by element, its list built by a sequence chunker whose leaves are written
// to the store as they are cut, its map folded into the store in batches.
// So neither the whole text nor the whole value is held at once. Failures
// name the JSON path ($, $[3], $.name, $["a b"]) and the byte offset.
//
// One importer is used by one thread; it writes through vrw, which must
// outlive the value returned (large collections read their children
// through it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tarn/value/value.h"
#include "tarn/value/value_reader_writer.h"
#include "tools/tarn/input_file.h"

namespace tarn::cli {

struct JsonImportOptions {
  // Objects whose keys are all field names become structs.
  bool structs = false;
  // A value at most this long is parsed whole in memory.
  size_t window = size_t{4} << 20;
  // Entries of a larger object gathered before they are folded into its map.
  size_t map_batch = 50000;
  // Called as input is read, with the bytes read so far.
  std::function<void(uint64_t)> on_read;
};

// Reads the JSON text of in to its end. Raises an InvalidArgumentError
// naming the file, the path and the offset for text that is not JSON, for
// null and for numbers out of range; InputFile::Read's failures; the
// store's failures.
Value ImportJson(InputFile& in, ValueReadWriter& vrw, const JsonImportOptions& options);

}  // namespace tarn::cli
