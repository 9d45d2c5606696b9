// libFuzzer target of the value decoder: any bytes either decode to a value
// or raise one of the documented failures; a crash, hang or sanitizer report
// is a bug. Each input uses a fresh private type cache, so inputs do not
// affect each other and the cache's memory is freed after each.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "d/failure.h"
#include "types/decode.h"
#include "types/encode.h"
#include "types/type_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarn;
  auto tc = types::NewTypeCache();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    types::Value v = types::DecodeFromBytes(bytes, nullptr, *tc);
    // What decodes must also encode, hash and compare without crashing
    // (it may still raise, for example for a type value of a bare cycle).
    types::getHash(v);
    chunks::Chunk c = types::EncodeValue(v, nullptr);
    (void)v.Equals(v);
    (void)v.Less(v);
    // A value re-encoded from canonical bytes decodes to an equal value.
    types::Value again = types::DecodeFromBytes(c.Data(), nullptr, *tc);
    if (!again.Equals(v) && v.Kind() != types::NumberKind) __builtin_trap();
  } catch (const d::CheckFailure&) {
  } catch (const d::WrappedFailure&) {
  }
  return 0;
}
