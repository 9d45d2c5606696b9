// libFuzzer target of the value decoder: any bytes either decode to a value
// or raise a CorruptDataError; a crash, hang, sanitizer report or any other
// exception is a bug (the harness traps, so libFuzzer keeps the input). The
// decoder is strict, so whatever decodes re-encodes to the very same bytes.
// Inputs share a private type cache, so that the types the inputs have in
// common (most of them) are made once rather than for each input, which
// was most of the time an input took; what an input decoded goes with its
// values, at the cache's collections, and the whole cache is made anew now
// and then, so names and pinned types do not pile up. The value an input
// decodes to does not depend on what the cache holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "tarn/base/error.h"
#include "tarn/codec/decode.h"
#include "tarn/codec/encode.h"
#include "tarn/codec/human_readable.h"
#include "tarn/tree/blob_leaf_sequence.h"
#include "tarn/tree/collection.h"
#include "tarn/value/type_cache.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void Exercise(std::string_view bytes, const tarn::Value& v) {
  using namespace tarn;
  // What decodes encodes, hashes and compares without a failure, and to the
  // bytes it came from.
  Chunk c = EncodeValue(v, nullptr);
  Check(c.Data() == bytes);
  Check(GetHash(v) == Hash::FromData(bytes));
  (void)v.Less(v);
  // The text form walks the whole value: small inputs only, so that the
  // target keeps its pace on the benchmark's chunk shapes.
  if (bytes.size() <= 256) {
    try {
      (void)HumanReadableText(v);
    } catch (const Error&) {
      // A meta sequence's children are not there to print: no reader.
    }
  }
  Check(v.Equals(v) || v.Kind() == kNumberKind);  // NaN equals nothing
  // A chunk that is a blob leaf takes the decoder's shortcut over the
  // chunk's own bytes; it must read the same bytes as above.
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == kBlobKind && bytes[1] == 0) {
    Value via_chunk = DecodeValue(NewChunk(std::string(bytes)), nullptr);
    auto leaf_bytes = [](const Value& b) {
      return static_cast<const BlobLeafSequence&>(*CollectionSequence(b)).Bytes();
    };
    std::span<const uint8_t> x = leaf_bytes(via_chunk), y = leaf_bytes(v);
    Check(x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin()));
  }
}

// The shared cache, made anew every kInputsPerCache inputs.
tarn::TypeCache& Cache() {
  constexpr int kInputsPerCache = 8192;
  static std::unique_ptr<tarn::TypeCache> tc;
  static int inputs = 0;
  if (tc == nullptr || ++inputs % kInputsPerCache == 0) tc = tarn::NewTypeCache();
  return *tc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarn;
  TypeCache& tc = Cache();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Value v;
  try {
    v = DecodeFromBytes(bytes, nullptr, tc);
  } catch (const CorruptDataError&) {
    return 0;
  } catch (...) {
    __builtin_trap();  // any other failure of decoding is a bug
  }
  try {
    Exercise(bytes, v);
  } catch (...) {
    __builtin_trap();
  }
  return 0;
}
