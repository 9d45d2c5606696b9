// libFuzzer target of the value decoder: any bytes either decode to a value
// or raise one of the documented failures; a crash, hang or sanitizer report
// is a bug. Each input uses a fresh private type cache, so inputs do not
// affect each other and the cache's memory is freed after each.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tarn/base/error.h"
#include "tarn/codec/decode.h"
#include "tarn/codec/encode.h"
#include "tarn/tree/blob_leaf_sequence.h"
#include "tarn/tree/collection.h"
#include "tarn/value/type_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarn;
  auto tc = NewTypeCache();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    Value v = DecodeFromBytes(bytes, nullptr, *tc);
    // What decodes must also encode, hash and compare without crashing
    // (it may still raise, for example for a type value of a bare cycle).
    GetHash(v);
    Chunk c = EncodeValue(v, nullptr);
    (void)v.Equals(v);
    (void)v.Less(v);
    // A value re-encoded from canonical bytes decodes to an equal value.
    Value again = DecodeFromBytes(c.Data(), nullptr, *tc);
    if (!again.Equals(v) && v.Kind() != kNumberKind) __builtin_trap();
    // A chunk that starts as a blob leaf may take the decoder's shortcut
    // over the chunk's own bytes; it must read the same bytes as above. (No
    // type is interned in the shared cache for it.)
    if (size >= 2 && data[0] == kBlobKind && data[1] == 0) {
      Value viaChunk = DecodeValue(NewChunk(std::string(bytes)), nullptr);
      auto leafBytes = [](const Value& b) {
        return static_cast<const BlobLeafSequence&>(*CollectionSequence(b)).Bytes();
      };
      std::span<const uint8_t> x = leafBytes(viaChunk), y = leafBytes(v);
      if (x.size() != y.size() || !std::equal(x.begin(), x.end(), y.begin())) __builtin_trap();
    }
  } catch (const Error&) {
  }
  return 0;
}
