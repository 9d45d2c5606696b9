/*
 * Checks two ByteSource implementations through the count and end flag of each Read and through
 * what TakeRemaining gives. The array source reports the end only on a read that finds nothing
 * left, while the stream source reports it together with the last bytes when a read comes up
 * short. FailingBuf stands in for a broken device, to show that a failure surfaces as an IoError
 * and not as the end of data.
 */
#include "tarn/collections/byte_source.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

#include "tarn/base/error.h"
#include "tarn/collections/istream_byte_source.h"
#include "tarn/collections/memory_byte_source.h"

namespace tarn {
namespace {

TEST(ByteSource, MemorySourceHandsOutItsBytesThenEndOfData) {
  MemoryByteSource src(std::string_view("abcdefg"));
  uint8_t buf[4];
  ReadResult r = src.Read(buf, 4);
  EXPECT_EQ(r.n, 4u);
  EXPECT_FALSE(r.end);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "abcd");
  // A request for zero bytes returns a zero count without the end, so a zero count alone doesn't
  // mean the stream is over.
  r = src.Read(buf, 0);
  EXPECT_EQ(r.n, 0u);
  EXPECT_FALSE(r.end);
  r = src.Read(buf, 4);
  EXPECT_EQ(r.n, 3u);
  EXPECT_FALSE(r.end);
  for (int i = 0; i < 2; ++i) {
    r = src.Read(buf, 4);
    EXPECT_EQ(r.n, 0u);
    EXPECT_TRUE(r.end);
  }
}

TEST(ByteSource, MemorySourceHandsOverWhatIsLeftInPlace) {
  const std::string bytes = "abcdefg";
  MemoryByteSource src(bytes);
  uint8_t buf[2];
  ASSERT_EQ(src.Read(buf, 2).n, 2u);
  std::optional<std::span<const uint8_t>> rest = src.TakeRemaining();
  ASSERT_TRUE(rest.has_value());
  // Comparing addresses proves that nothing was copied: two of the seven bytes are read, so the
  // rest starts at offset 2 and holds 5.
  EXPECT_EQ(static_cast<const void*>(rest->data()), static_cast<const void*>(bytes.data() + 2));
  EXPECT_EQ(rest->size(), 5u);
  EXPECT_TRUE(src.Read(buf, 2).end);
  EXPECT_EQ(src.TakeRemaining()->size(), 0u);

  std::istringstream in("xyz");
  IstreamByteSource streamed(in);
  EXPECT_FALSE(streamed.TakeRemaining().has_value());
  EXPECT_EQ(streamed.Read(buf, 2).n, 2u);
}

TEST(ByteSource, IstreamSourceEndsWithTheStream) {
  std::istringstream in("hello");
  IstreamByteSource src(in);
  uint8_t buf[8];
  ReadResult r = src.Read(buf, 3);
  EXPECT_EQ(r.n, 3u);
  EXPECT_FALSE(r.end);
  // A short read at the end gives its bytes together with end of data.
  r = src.Read(buf, 8);
  EXPECT_EQ(r.n, 2u);
  EXPECT_TRUE(r.end);
  r = src.Read(buf, 8);
  EXPECT_EQ(r.n, 0u);
  EXPECT_TRUE(r.end);
}

// A stream buffer whose device fails after a few bytes.
class FailingBuf final : public std::streambuf {
 protected:
  int_type underflow() override {
    if (served_) throw std::runtime_error("device gone");
    served_ = true;
    setg(data_, data_, data_ + 3);
    return traits_type::to_int_type(data_[0]);
  }

 private:
  char data_[3] = {'x', 'y', 'z'};
  bool served_ = false;
};

TEST(ByteSource, IstreamSourceReportsAFailedStream) {
  FailingBuf fb;
  std::istream in(&fb);
  IstreamByteSource src(in);
  uint8_t buf[8];
  // Takes exactly the three bytes of the first underflow, so the device isn't asked again until
  // the next Read.
  ReadResult r = src.Read(buf, 3);
  EXPECT_EQ(r.n, 3u);
  EXPECT_FALSE(r.end);
  try {
    src.Read(buf, 8);
    FAIL() << "no failure";
  } catch (const IoError& e) {
    EXPECT_EQ(e.Message(), "byte stream: read failed");
  }
}

}  // namespace
}  // namespace tarn
