// The contracts through which values are read from and written to a store.
// The value store implements all three; sequences decoded from chunks keep
// a shared ValueReader to load their children.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "tarn/hash/hash.h"
#include "tarn/value/value.h"

namespace tarn {

class ValueReader {
 public:
  virtual ~ValueReader() = default;
  // The value whose hash is h, or the null value when the reader has none.
  virtual Value ReadValue(const Hash& h) = 0;
  // Reads the values of hs, in order, into out[0 .. hs.size()-1] as
  // ReadValue would one by one, and returns how many it read: it stops
  // before the first hash that has no value or fails to read, without
  // raising (ReadValue of that hash then says why). A reader may read the
  // batch together, for less than the sum of single reads. The default
  // calls ReadValue for each.
  virtual size_t ReadValues(std::span<const Hash> hs, Value* out) {
    for (size_t i = 0; i < hs.size(); ++i) {
      try {
        out[i] = ReadValue(hs[i]);
      } catch (...) {
        return i;
      }
      if (out[i].IsNull()) return i;
    }
    return hs.size();
  }
};

class ValueWriter {
 public:
  virtual ~ValueWriter() = default;
  // Stores v so that it can be read by its hash; returns NewRef(v).
  virtual Ref WriteValue(const Value& v) = 0;
  // WriteValue of each value, in order, raising where it would. A writer
  // may store the batch together, for less than the sum of single writes.
  // The default calls WriteValue for each.
  virtual void WriteValues(std::span<const Value> vs) {
    for (const Value& v : vs) WriteValue(v);
  }
};

using ValueReaderPtr = std::shared_ptr<ValueReader>;

class ValueReadWriter : public ValueReader, public ValueWriter {
 public:
  // The reader that values read or written through this store should keep
  // for loading their children, when the store has one of its own that
  // does not keep the store alive (the value store's holds it weakly);
  // null otherwise, and the caller makes its own.
  virtual ValueReaderPtr ChildReader() { return nullptr; }
};

}  // namespace tarn
