// The remote service's byte codecs: CRC-32C, gzip and the Snappy framing,
// each against fixed vectors and round trips, and against broken input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "tarn/base/error.h"
#include "tarn/chunks/byte_stream.h"
#include "tarn/remote/crc32c.h"
#include "tarn/remote/gzip_reader.h"
#include "tarn/remote/gzip_writer.h"
#include "tarn/remote/snappy_framed_reader.h"
#include "tarn/remote/snappy_framed_writer.h"

namespace tarn {
namespace {

// Serves a string in reads of at most step bytes. A small step forces short reads, so a codec's
// headers and checksums arrive split and its handling of partial input is exercised.
class StringReader final : public ByteReader {
 public:
  explicit StringReader(std::string s, size_t step = 1 << 20) : s_(std::move(s)), step_(step) {}
  size_t Read(char* buf, size_t n) override {
    // pos_ grows only by k, which never exceeds what remains, so the subtraction cannot wrap; at
    // the end k is 0, the signal for end of stream.
    size_t k = std::min({n, step_, s_.size() - pos_});
    std::memcpy(buf, s_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string s_;
  size_t step_;
  size_t pos_ = 0;
};

class StringWriter final : public ByteWriter {
 public:
  void Write(std::string_view data) override { out.append(data); }
  std::string out;
};

std::string ReadAll(ByteReader& r, size_t piece = 1000) {
  std::string out, buf(piece, '\0');
  while (size_t k = r.Read(buf.data(), buf.size())) out.append(buf.data(), k);
  return out;
}

// Alternates blocks of 4096 bytes: bytes 0 to 4095 repeat "abcdefg", 4096 to 8191 are random, and
// so on. The data thus has parts that compress well and parts that hardly do, and a given seed
// yields the same bytes in each run.
std::string Mixed(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = (i / 4096) % 2 ? static_cast<char>(rng()) : 'a' + i % 7;
  return s;
}

template <class Writer>
std::string Encode(const std::string& data, size_t piece) {
  StringWriter sink;
  Writer w(sink);
  for (size_t i = 0; i < data.size(); i += piece) {
    w.Write(std::string_view(data).substr(i, piece));
  }
  // Close has to come before sink.out is read, since a codec writes its trailer there. For empty
  // data it is the only call made on the writer.
  w.Close();
  return sink.out;
}

TEST(Crc32c, KnownValuesAndTheMask) {
  EXPECT_EQ(Crc32c("123456789", 9), 0xE3069283u);  // the standard check value
  EXPECT_EQ(Crc32c("", 0), 0u);
  std::string zeros(32, '\0');
  EXPECT_EQ(Crc32c(zeros.data(), zeros.size()), 0x8A9136AAu);  // RFC 3720's 32 zero bytes
  // The mask rotates the checksum and adds a constant; rotating 0 gives 0, so this value is the
  // constant alone.
  EXPECT_EQ(MaskCrc32c(0), 0xA282EAD8u);
}

TEST(CodecStreams, RoundTripsWhateverThePieces) {
  // A Snappy frame holds at most 65536 uncompressed bytes, so these sizes fall just below, at and
  // just above one frame, besides the empty, one-byte and many-frame cases.
  for (size_t n : {0, 1, 65535, 65536, 65537, 300000}) {
    const std::string data = Mixed(n, static_cast<uint32_t>(n));
    for (size_t piece : {1, 777, 1 << 20}) {
      // Of these sizes only 300000 is skipped for single-byte writes, to keep the test quick.
      if (piece == 1 && n > 70000) continue;
      std::string gz = Encode<GzipWriter>(data, piece);
      StringReader gz_in(gz, 333);
      GzipReader gzr(gz_in);
      EXPECT_EQ(ReadAll(gzr), data) << "gzip " << n << " " << piece;
      std::string sn = Encode<SnappyFramedWriter>(data, piece);
      // The identifier frame is type 0xff, the length 6 in three little-endian bytes, then
      // "sNaPpY". It is expected for empty data too. The explicit 10 is needed because the literal
      // contains NUL bytes.
      EXPECT_EQ(sn.substr(0, 10), std::string("\xff\x06\x00\x00sNaPpY", 10));
      StringReader sn_in(sn, 333);
      SnappyFramedReader snr(sn_in);
      EXPECT_EQ(ReadAll(snr), data) << "snappy " << n << " " << piece;
    }
  }
}

TEST(CodecStreams, GzipSpeaksWithTheGzipProgram) {
  const std::string data = Mixed(100000, 5);
  char path[] = "/tmp/tarn-gzip-XXXXXX";
  // mkstemp writes the chosen name over the X's, so path must be a writable array, not a pointer
  // to a literal.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string gz = Encode<GzipWriter>(data, 4096);
  ASSERT_EQ(write(fd, gz.data(), gz.size()), static_cast<ssize_t>(gz.size()));
  close(fd);
  std::string cmd = std::string("gzip -dc < ") + path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (size_t k = fread(buf, 1, sizeof buf, p)) out.append(buf, k);
  // gzip checks the trailer's CRC and length itself and exits with a non-zero status when they do
  // not match, so this covers the trailer as well as the data.
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(out, data);
  // And two members written one after the other read as one stream.
  StringReader two(gz + Encode<GzipWriter>("tail", 10));
  GzipReader r(two);
  EXPECT_EQ(ReadAll(r), data + "tail");
  unlink(path);
}

TEST(CodecStreams, SnappyFramesOfEachKindAreRead) {
  // Built by hand: identifier, a skippable padding frame, an uncompressed
  // frame, a repeated identifier.
  auto frame = [](uint8_t type, const std::string& body) {
    // A frame is its type byte, the body's length in three bytes, lowest first, and the body;
    // "sNaPpY" under type 0xFF begins ff 06 00 00.
    std::string f(1, static_cast<char>(type));
    f.push_back(static_cast<char>(body.size() & 0xFF));
    f.push_back(static_cast<char>((body.size() >> 8) & 0xFF));
    f.push_back(static_cast<char>((body.size() >> 16) & 0xFF));
    return f + body;
  };
  auto with_crc = [](const std::string& data) {
    // The checksum is taken over the uncompressed data, masked, and stored lowest byte first ahead
    // of it. The frame's length counts these four bytes, so "hello " makes a body of 10.
    uint32_t c = MaskCrc32c(Crc32c(data.data(), data.size()));
    std::string b(4, '\0');
    for (int i = 0; i < 4; i++) b[i] = static_cast<char>(c >> (8 * i));
    return b + data;
  };
  const std::string id = frame(0xFF, "sNaPpY");
  std::string stream = id + frame(0xFE, std::string(10, 'x')) + frame(0x01, with_crc("hello ")) +
                       id + frame(0x80, "") + frame(0x01, with_crc("world"));
  // Reads of at most 3 bytes cannot deliver a 4-byte frame header in one go, so each header has to
  // be put together from several reads.
  StringReader in(stream, 3);
  SnappyFramedReader r(in);
  EXPECT_EQ(ReadAll(r), "hello world");
}

TEST(CodecStreams, BrokenInputIsACorruptDataFailure) {
  const std::string data = Mixed(200000, 9);
  const std::string gz = Encode<GzipWriter>(data, 1 << 20);
  const std::string sn = Encode<SnappyFramedWriter>(data, 1 << 20);
  std::string sn_flipped = sn;
  sn_flipped[sn.size() / 2] ^= 0x40;
  std::string gz_flipped = gz;
  gz_flipped[gz.size() / 2] ^= 0x40;
  struct Case {
    const char* name;
    bool gzip;
    std::string bytes;
  };
  // The cut at 12 keeps the 10-byte identifier and 2 of the next header's 4 bytes. Type 0x02 is a
  // reserved frame that a reader may not skip, and the huge frame claims 0xffffff, or 16777215,
  // bytes with none behind it. An empty Snappy input is an error although empty data is not, since
  // encoding nothing still writes the identifier.
  const Case cases[] = {
      {"gzip: not gzip", true, "plain text, no header"},
      {"gzip: cut short", true, gz.substr(0, gz.size() / 2)},
      {"gzip: altered", true, gz_flipped},
      {"snappy: no identifier", false, std::string("\x01\x05\x00\x00xxxxx", 9)},
      {"snappy: empty", false, ""},
      {"snappy: cut in a frame", false, sn.substr(0, sn.size() - 7)},
      {"snappy: cut in a header", false, sn.substr(0, 12)},
      {"snappy: altered", false, sn_flipped},
      {"snappy: reserved frame", false, sn.substr(0, 10) + std::string("\x02\x00\x00\x00", 4)},
      {"snappy: huge frame", false, sn.substr(0, 10) + std::string("\x00\xff\xff\xff", 4)},
  };
  for (const Case& c : cases) {
    StringReader in(c.bytes);
    std::unique_ptr<ByteReader> r;
    if (c.gzip) {
      r = std::make_unique<GzipReader>(in);
    } else {
      r = std::make_unique<SnappyFramedReader>(in);
    }
    // The whole stream is read because damage in the middle may show only after good data has come
    // out. The readers are built outside this check, so the failure must come from reading, not
    // from the constructor.
    EXPECT_THROW(ReadAll(*r), CorruptDataError) << c.name;
  }
}

TEST(CodecStreams, AGzipBombIsReadAPieceAtATime) {
  // 256 MiB of zeros compress to about 1 MiB; reading them back a piece
  // at a time holds no more than the piece.
  StringWriter sink;
  {
    GzipWriter w(sink);
    std::string zeros(1 << 20, '\0');
    for (int i = 0; i < 256; i++) w.Write(zeros);
    w.Close();
  }
  // Makes sure the input really is tiny beside its 256 MiB of output; otherwise the loop below
  // would prove little.
  ASSERT_LT(sink.out.size(), 2u << 20);
  StringReader in(sink.out);
  GzipReader r(in);
  char buf[4096];
  uint64_t total = 0;
  while (size_t k = r.Read(buf, sizeof buf)) total += k;
  EXPECT_EQ(total, 256u << 20);
}

}  // namespace
}  // namespace tarn
