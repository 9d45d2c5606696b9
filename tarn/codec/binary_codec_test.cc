/*
 * Pins the byte forms of the binary codec and the behaviour of its writer and reader at their
 * limits. Values are written and compared as hex, then read back in the same order, since the
 * bytes carry no type markers. Further tests follow the writer's buffer as it grows and is
 * released. The rest provoke failures and compare the message text, which FailureText turns from
 * an exception into a string.
 */
#include "tarn/codec/binary_codec.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <functional>
#include <string>

#include "tarn/base/error.h"

namespace tarn {
namespace {

std::string ToHex(std::string_view b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Taking each byte as unsigned keeps c >> 4 within 0 to 15; a negative char would index before
  // the digits.
  for (unsigned char c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The text of the failure that f raises, or "" when it raises none.
std::string FailureText(const std::function<void()>& f) {
  // Only tarn's Error is caught; another exception type would leave this function and fail the
  // test.
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(BinaryCodec, WritesTheFixedByteForms) {
  // Little-endian integers, IEEE-754 bits for doubles, u32 length before
  // string and byte contents.
  struct Case {
    const char* name;
    std::function<void(BinaryTarnWriter&)> write;
    const char* hex;
  };
  const Case cases[] = {
      {"uint8", [](auto& w) { w.WriteUint8(0xAB); }, "ab"},
      {"uint32", [](auto& w) { w.WriteUint32(0x01020304); }, "04030201"},
      {"uint64", [](auto& w) { w.WriteUint64(0x0102030405060708); }, "0807060504030201"},
      {"float64 1", [](auto& w) { w.WriteFloat64(1.0); }, "000000000000f03f"},
      {"float64 -0.5", [](auto& w) { w.WriteFloat64(-0.5); }, "000000000000e0bf"},
      {"bool", [](auto& w) { w.WriteBool(true), w.WriteBool(false); }, "0100"},
      {"string abc", [](auto& w) { w.WriteString("abc"); }, "03000000616263"},
      {"empty string", [](auto& w) { w.WriteString(""); }, "00000000"},
      {"bytes", [](auto& w) { w.WriteBytes(std::string("\0\xff", 2)); }, "0200000000ff"},
      {"raw", [](auto& w) { w.AppendBytes("\x05\x02"); }, "0502"},
      {"hash",
       [](auto& w) { w.WriteHash(Hash::Parse("sha1-00112233445566778899aabbccddeeff01234567")); },
       "00112233445566778899aabbccddeeff01234567"},
  };
  for (const Case& c : cases) {
    BinaryTarnWriter w(128);
    c.write(w);
    EXPECT_EQ(ToHex(w.data()), c.hex) << c.name;
  }
}

TEST(BinaryCodec, ReaderReadsBackEveryForm) {
  // The values below take 59 bytes, so a capacity of 8 makes the buffer grow in the middle of the
  // sequence.
  BinaryTarnWriter w(8);
  Hash h = Hash::FromData("x");
  w.WriteUint8(7);
  w.WriteUint32(0xFFFFFFFE);
  w.WriteUint64(0x8000000000000001);
  w.WriteFloat64(-3.25);
  w.WriteBool(true);
  w.WriteString("abc");
  w.WriteString("");
  // The explicit length keeps the leading zero byte, at which a plain literal would end.
  w.WriteBytes(std::string("\0b", 2));
  w.WriteHash(h);
  std::string bytes = w.Release();

  BinaryTarnReader r(bytes);
  EXPECT_EQ(r.ReadUint8(), 7);
  EXPECT_EQ(r.ReadUint32(), 0xFFFFFFFEu);
  EXPECT_EQ(r.ReadUint64(), 0x8000000000000001u);
  EXPECT_EQ(r.ReadFloat64(), -3.25);
  EXPECT_TRUE(r.ReadBool());
  // The fields before it take 1 + 4 + 8 + 8 + 1 bytes, so the string's length field starts at
  // offset 22.
  uint32_t abc_at = r.Pos();
  std::string_view view = r.ReadStringView();
  EXPECT_EQ(view, "abc");
  // The view must point into bytes itself, just behind the 4-byte length, which shows that nothing
  // was copied.
  EXPECT_EQ(view.data(), bytes.data() + abc_at + 4);
  EXPECT_EQ(r.ReadString(), "");
  EXPECT_EQ(r.ReadBytes(), std::string("\0b", 2));
  EXPECT_EQ(r.ReadHash(), h);
  EXPECT_EQ(r.Remaining(), 0u);

  r.Seek(abc_at);
  EXPECT_EQ(r.ReadString(), "abc");
  // The end itself is a valid position to seek to; one byte further raises.
  r.Seek(static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(r.Remaining(), 0u);
}

TEST(BinaryCodec, OnlyTheByteOneReadsAsTrue) {
  const std::string bytes("\x01\x00\x02\xff", 4);
  BinaryTarnReader r(bytes);
  EXPECT_TRUE(r.ReadBool());
  EXPECT_FALSE(r.ReadBool());
  EXPECT_FALSE(r.ReadBool());
  EXPECT_FALSE(r.ReadBool());
}

TEST(BinaryCodecWriter, GrowsByDoublingToTheFirstSizeThatFits) {
  BinaryTarnWriter bytewise(128);
  for (int i = 0; i < 128; i++) bytewise.WriteUint8(static_cast<uint8_t>(i));
  // 128 single bytes fill the buffer exactly, and only the 129th makes it double.
  EXPECT_EQ(bytewise.Capacity(), 128u);
  bytewise.WriteUint8(128);
  EXPECT_EQ(bytewise.Capacity(), 256u);
  ASSERT_EQ(bytewise.size(), 129u);
  for (int i = 0; i < 129; i++) EXPECT_EQ(static_cast<uint8_t>(bytewise.data()[i]), i);

  BinaryTarnWriter one_write(128);
  one_write.AppendBytes(std::string(600, 'x'));
  // One write may need several doublings: 128, 256, 512, then 1024, the first that holds 600.
  EXPECT_EQ(one_write.Capacity(), 1024u);

  BinaryTarnWriter no_room(0);
  no_room.WriteUint64(1);
  // With no room at all, doubling starts from one byte: 1, 2, 4, 8.
  EXPECT_EQ(no_room.Capacity(), 8u);
}

TEST(BinaryCodecWriter, ReleaseHandsOverAFullBufferAndCopiesASparseOne) {
  BinaryTarnWriter full(128);
  // Release moves the buffer out when at least half of it is used. Here 100 * 2 >= 128, so the
  // string returned keeps the address taken below.
  full.AppendBytes(std::string(100, 'a'));
  const char* at = full.data().data();
  std::string out = full.Release();
  EXPECT_EQ(out, std::string(100, 'a'));
  EXPECT_EQ(out.data(), at);
  EXPECT_EQ(full.size(), 0u);
  // The writer must still work after its buffer has been moved away.
  full.WriteString("again");
  EXPECT_EQ(ToHex(full.data()), "05000000616761696e");

  BinaryTarnWriter sparse(2048);
  // Only 4 of 2048 bytes are used, and 4 * 2 < 2048, so Release copies them out and the writer
  // keeps its large buffer for the next encoding.
  sparse.WriteUint32(9);
  std::string small = sparse.Release();
  EXPECT_EQ(ToHex(small), "09000000");
  EXPECT_EQ(sparse.size(), 0u);
  EXPECT_EQ(sparse.Capacity(), 2048u);
}

TEST(BinaryCodecWriter, EncodingPastTwoGiBRaisesAndLeavesTheWriterAlone) {
  BinaryTarnWriter w(128);
  w.WriteUint8(1);
  // A 2 GiB view over reserved, never touched address space: the limit is
  // checked before anything is copied, so no page is read.
  const size_t huge_size = size_t(1) << 31;
  void* region =
      mmap(nullptr, huge_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  std::string_view huge(static_cast<const char*>(region), huge_size);
  std::string text = FailureText([&] { w.WriteString(huge); });
  EXPECT_NE(text.find("would reach the 2147483648-byte encoding limit"), std::string::npos)
      << text;
  // Raw bytes have no length field, so this reaches the limit by the size of the data alone.
  EXPECT_NE(FailureText([&] { w.AppendBytes(huge); }), "");
  // Exactly 2^31 bytes in all (1 written, a 4-byte length and the rest) is
  // refused too: the decoder refuses an encoding of that size.
  EXPECT_THROW(w.WriteString(huge.substr(0, huge_size - 5)), InvalidArgumentError);
  // Still the single byte written at the start: a refused string must not leave its length field
  // behind.
  EXPECT_EQ(w.size(), 1u);
  EXPECT_EQ(w.Capacity(), 128u);
  munmap(region, huge_size);
}

TEST(BinaryCodecReader, ReadsPastTheEndRaiseWithoutReadingThem) {
  const std::string ten(10, '\0');
  // Thirteen bytes let a read start close to the end: at offset 10 three are left, at offset 6
  // seven, each one short of what the integer read there needs.
  const std::string thirteen = ten + "abc";
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t at;
    std::function<void(BinaryTarnReader&)> read;
    const char* message;
  };
  // In the string cases the length field is read first, so the message gives offset 4 and the size
  // of the contents, not of the whole string.
  const Case cases[] = {
      {"uint32 with three left", thirteen, 10, [](auto& r) { r.ReadUint32(); },
       "binary reader: need 4 bytes at offset 10, have 3"},
      {"uint8 at the end", ten, 10, [](auto& r) { r.ReadUint8(); },
       "binary reader: need 1 bytes at offset 10, have 0"},
      {"uint64", thirteen, 6, [](auto& r) { r.ReadUint64(); },
       "binary reader: need 8 bytes at offset 6, have 7"},
      {"hash", thirteen, 0, [](auto& r) { r.ReadHash(); },
       "binary reader: need 20 bytes at offset 0, have 13"},
      {"string longer than the rest", std::string("\x04\0\0\0abc", 7), 0,
       [](auto& r) { r.ReadString(); }, "binary reader: need 4 bytes at offset 4, have 3"},
      // A huge length must fail before anything of that size is allocated.
      {"string of 4 GiB", std::string("\xff\xff\xff\xff", 4), 0, [](auto& r) { r.ReadBytes(); },
       "binary reader: need 4294967295 bytes at offset 4, have 0"},
      {"seek past the end", ten, 0, [](auto& r) { r.Seek(11); },
       "binary reader: seek to offset 11 past the end at 10"},
  };
  for (const Case& c : cases) {
    BinaryTarnReader r(c.bytes);
    // Done outside FailureText, so that the text can only come from the read under test.
    r.Seek(c.at);
    std::string text = FailureText([&] { c.read(r); });
    EXPECT_NE(text.find(c.message), std::string::npos) << c.name << ": " << text;
  }
}

}  // namespace
}  // namespace tarn
