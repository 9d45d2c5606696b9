// The contracts through which values are read from and written to a store.
// The value store implements all three; sequences decoded from chunks keep
// a shared ValueReader to load their children.
#pragma once

#include <memory>

#include "hash/hash.h"
#include "types/value.h"

namespace tarn::types {

class ValueReader {
 public:
  virtual ~ValueReader() = default;
  // The value whose hash is h, or the null value when the reader has none.
  virtual Value ReadValue(const hash::Hash& h) = 0;
};

class ValueWriter {
 public:
  virtual ~ValueWriter() = default;
  // Stores v so that it can be read by its hash; returns NewRef(v).
  virtual Ref WriteValue(const Value& v) = 0;
};

class ValueReadWriter : public ValueReader, public ValueWriter {};

using ValueReaderPtr = std::shared_ptr<ValueReader>;

}  // namespace tarn::types
