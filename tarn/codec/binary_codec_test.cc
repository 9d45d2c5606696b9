#include "tarn/codec/binary_codec.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <functional>
#include <string>

#include "tarn/base/failure.h"

namespace tarn {
namespace {

std::string toHex(std::string_view b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The text of the CheckFailure that f raises, or "" when it raises none.
std::string failureText(const std::function<void()>& f) {
  try {
    f();
  } catch (const CheckFailure& e) {
    return e.what();
  }
  return "";
}

TEST(BinaryCodec, WritesTheFixedByteForms) {
  // Little-endian integers, IEEE-754 bits for doubles, u32 length before
  // string and byte contents.
  struct Case {
    const char* name;
    std::function<void(binaryTarnWriter&)> write;
    const char* hex;
  };
  const Case cases[] = {
      {"uint8", [](auto& w) { w.writeUint8(0xAB); }, "ab"},
      {"uint32", [](auto& w) { w.writeUint32(0x01020304); }, "04030201"},
      {"uint64", [](auto& w) { w.writeUint64(0x0102030405060708); }, "0807060504030201"},
      {"float64 1", [](auto& w) { w.writeFloat64(1.0); }, "000000000000f03f"},
      {"float64 -0.5", [](auto& w) { w.writeFloat64(-0.5); }, "000000000000e0bf"},
      {"bool", [](auto& w) { w.writeBool(true), w.writeBool(false); }, "0100"},
      {"string abc", [](auto& w) { w.writeString("abc"); }, "03000000616263"},
      {"empty string", [](auto& w) { w.writeString(""); }, "00000000"},
      {"bytes", [](auto& w) { w.writeBytes(std::string("\0\xff", 2)); }, "0200000000ff"},
      {"raw", [](auto& w) { w.appendBytes("\x05\x02"); }, "0502"},
      {"hash", [](auto& w) { w.writeHash(Parse("sha1-00112233445566778899aabbccddeeff01234567")); },
       "00112233445566778899aabbccddeeff01234567"},
  };
  for (const Case& c : cases) {
    binaryTarnWriter w(128);
    c.write(w);
    EXPECT_EQ(toHex(w.data()), c.hex) << c.name;
  }
}

TEST(BinaryCodec, ReaderReadsBackEveryForm) {
  binaryTarnWriter w(8);
  Hash h = FromData("x");
  w.writeUint8(7);
  w.writeUint32(0xFFFFFFFE);
  w.writeUint64(0x8000000000000001);
  w.writeFloat64(-3.25);
  w.writeBool(true);
  w.writeString("abc");
  w.writeString("");
  w.writeBytes(std::string("\0b", 2));
  w.writeHash(h);
  std::string bytes = w.release();

  binaryTarnReader r(bytes);
  EXPECT_EQ(r.readUint8(), 7);
  EXPECT_EQ(r.readUint32(), 0xFFFFFFFEu);
  EXPECT_EQ(r.readUint64(), 0x8000000000000001u);
  EXPECT_EQ(r.readFloat64(), -3.25);
  EXPECT_TRUE(r.readBool());
  uint32_t abcAt = r.pos();
  std::string_view view = r.readStringView();
  EXPECT_EQ(view, "abc");
  EXPECT_EQ(view.data(), bytes.data() + abcAt + 4);
  EXPECT_EQ(r.readString(), "");
  EXPECT_EQ(r.readBytes(), std::string("\0b", 2));
  EXPECT_EQ(r.readHash(), h);
  EXPECT_EQ(r.remaining(), 0u);

  r.seek(abcAt);
  EXPECT_EQ(r.readString(), "abc");
  r.seek(static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(BinaryCodec, OnlyTheByteOneReadsAsTrue) {
  const std::string bytes("\x01\x00\x02\xff", 4);
  binaryTarnReader r(bytes);
  EXPECT_TRUE(r.readBool());
  EXPECT_FALSE(r.readBool());
  EXPECT_FALSE(r.readBool());
  EXPECT_FALSE(r.readBool());
}

TEST(BinaryCodecWriter, GrowsByDoublingToTheFirstSizeThatFits) {
  binaryTarnWriter bytewise(128);
  for (int i = 0; i < 128; i++) bytewise.writeUint8(static_cast<uint8_t>(i));
  EXPECT_EQ(bytewise.capacity(), 128u);
  bytewise.writeUint8(128);
  EXPECT_EQ(bytewise.capacity(), 256u);
  ASSERT_EQ(bytewise.size(), 129u);
  for (int i = 0; i < 129; i++) EXPECT_EQ(static_cast<uint8_t>(bytewise.data()[i]), i);

  binaryTarnWriter oneWrite(128);
  oneWrite.appendBytes(std::string(600, 'x'));
  EXPECT_EQ(oneWrite.capacity(), 1024u);

  binaryTarnWriter noRoom(0);
  noRoom.writeUint64(1);
  EXPECT_EQ(noRoom.capacity(), 8u);
}

TEST(BinaryCodecWriter, ReleaseHandsOverAFullBufferAndCopiesASparseOne) {
  binaryTarnWriter full(128);
  full.appendBytes(std::string(100, 'a'));
  const char* at = full.data().data();
  std::string out = full.release();
  EXPECT_EQ(out, std::string(100, 'a'));
  EXPECT_EQ(out.data(), at);
  EXPECT_EQ(full.size(), 0u);
  full.writeString("again");
  EXPECT_EQ(toHex(full.data()), "05000000616761696e");

  binaryTarnWriter sparse(2048);
  sparse.writeUint32(9);
  std::string small = sparse.release();
  EXPECT_EQ(toHex(small), "09000000");
  EXPECT_EQ(sparse.size(), 0u);
  EXPECT_EQ(sparse.capacity(), 2048u);
}

TEST(BinaryCodecWriter, EncodingPastTwoGiBRaisesAndLeavesTheWriterAlone) {
  binaryTarnWriter w(128);
  w.writeUint8(1);
  // A 2 GiB view over reserved, never touched address space: the limit is
  // checked before anything is copied, so no page is read.
  const size_t hugeSize = size_t(1) << 31;
  void* region = mmap(nullptr, hugeSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  std::string_view huge(static_cast<const char*>(region), hugeSize);
  std::string text = failureText([&] { w.writeString(huge); });
  EXPECT_NE(text.find("would exceed the 2147483648-byte encoding limit"), std::string::npos) << text;
  EXPECT_NE(failureText([&] { w.appendBytes(huge); }), "");
  EXPECT_EQ(w.size(), 1u);
  EXPECT_EQ(w.capacity(), 128u);
  munmap(region, hugeSize);
}

TEST(BinaryCodecReader, ReadsPastTheEndRaiseWithoutReadingThem) {
  const std::string ten(10, '\0');
  const std::string thirteen = ten + "abc";
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t at;
    std::function<void(binaryTarnReader&)> read;
    const char* message;
  };
  const Case cases[] = {
      {"uint32 with three left", thirteen, 10, [](auto& r) { r.readUint32(); },
       "binary reader: need 4 bytes at offset 10, have 3"},
      {"uint8 at the end", ten, 10, [](auto& r) { r.readUint8(); },
       "binary reader: need 1 bytes at offset 10, have 0"},
      {"uint64", thirteen, 6, [](auto& r) { r.readUint64(); },
       "binary reader: need 8 bytes at offset 6, have 7"},
      {"hash", thirteen, 0, [](auto& r) { r.readHash(); },
       "binary reader: need 20 bytes at offset 0, have 13"},
      {"string longer than the rest", std::string("\x04\0\0\0abc", 7), 0,
       [](auto& r) { r.readString(); }, "binary reader: need 4 bytes at offset 4, have 3"},
      // A huge length must fail before anything of that size is allocated.
      {"string of 4 GiB", std::string("\xff\xff\xff\xff", 4), 0,
       [](auto& r) { r.readBytes(); }, "binary reader: need 4294967295 bytes at offset 4, have 0"},
      {"seek past the end", ten, 0, [](auto& r) { r.seek(11); },
       "binary reader: seek to offset 11 past the end at 10"},
  };
  for (const Case& c : cases) {
    binaryTarnReader r(c.bytes);
    r.seek(c.at);
    std::string text = failureText([&] { c.read(r); });
    EXPECT_NE(text.find(c.message), std::string::npos) << c.name << ": " << text;
  }
}

}  // namespace
}  // namespace tarn
