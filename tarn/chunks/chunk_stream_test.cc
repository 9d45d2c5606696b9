/*
 * Checks the chunk stream from both ends: records built in memory are parsed again whole, cut
 * short, altered or behind a failing reader, first on the calling thread, then through a channel
 * and a decoding task. StreamOf makes the input bytes, which a test may damage at a computed
 * offset before handing them to a reader; Drain and CorruptMessage turn the outcome into chunks or
 * a message to compare. The decoder tests depend on order: the reader is declared before the
 * decoder so that it outlives the task, and its position is looked at after the task has been
 * stopped.
 */
#include "tarn/chunks/chunk_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "tarn/base/error.h"
#include "tarn/chunks/chunk_stream_decoder.h"
#include "tarn/chunks/memory_byte_reader.h"
#include "tarn/chunks/string_byte_writer.h"
#include "tarn/testing/test_support.h"
#include "tarn/util/sync/channel.h"

namespace tarn {
namespace {

using testutil::Hex;
using testutil::Raises;

std::string StreamOf(const std::vector<Chunk>& chunks) {
  StringByteWriter w;
  for (const Chunk& c : chunks) Serialize(c, w);
  return w.Release();
}

// Gives its bytes at most `piece` at a time (a network's short reads), and
// raises an IoError instead of the end when `fail_at_end`. Counts reads.
class TrickleReader final : public ByteReader {
 public:
  TrickleReader(std::string bytes, size_t piece, bool fail_at_end = false)
      : bytes_(std::move(bytes)), piece_(piece), fail_at_end_(fail_at_end) {}
  size_t Read(char* buf, size_t n) override {
    reads++;
    // The third bound keeps pos_ from passing the end, so the subtraction cannot wrap. With 7
    // bytes left and a piece of 4, a caller wanting 20 gets 4, then 3, then 0.
    const size_t k = std::min({n, piece_, bytes_.size() - pos_});
    // A request for zero bytes is not taken for the end, hence the test of n; bytes still left are
    // handed out before the failure.
    if (k == 0 && n > 0 && fail_at_end_) throw IoError("connection reset");
    std::copy_n(bytes_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }
  // Reads pos_ without a lock, so call it when no other thread can be in Read.
  size_t pos() const { return pos_; }
  std::atomic<int> reads{0};

 private:
  std::string bytes_;
  size_t piece_;
  size_t pos_ = 0;
  bool fail_at_end_;
};

std::vector<Chunk> Drain(ByteReader& r) {
  std::vector<Chunk> out;
  while (std::optional<Chunk> c = DeserializeChunk(r)) out.push_back(*c);
  return out;
}

// The message of the failure f raises, which must be a CorruptDataError.
std::string CorruptMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const CorruptDataError& e) {
    return e.Message();
  }
  // Records the failure without leaving the function; the empty message returned next then fails
  // the caller's comparison too.
  ADD_FAILURE() << "no CorruptDataError";
  return "";
}

TEST(ChunkStream, RecordsAreHashLengthAndDataBigEndian) {
  const Chunk empty = NewChunk(std::string());
  const Chunk c300 = NewChunk(std::string(300, 'x'));
  const std::string bytes = StreamOf({empty, c300});
  ASSERT_EQ(bytes.size(), 24u + 24u + 300u);
  const std::string digest_of_nothing(reinterpret_cast<const char*>(empty.Hash().data()), 20);
  EXPECT_EQ(bytes.substr(0, 20), digest_of_nothing);
  EXPECT_EQ(Hex(bytes.substr(20, 4)), "00 00 00 00");
  // The empty chunk adds no data bytes, so the second record starts at 24, its length at 24 + 20 =
  // 44 and its data at 48.
  EXPECT_EQ(bytes.substr(24, 20),
            std::string(reinterpret_cast<const char*>(c300.Hash().data()), 20));
  // 300 is 1 * 256 + 44, or 0x012C; the low byte first would give 2C 01 00 00.
  EXPECT_EQ(Hex(bytes.substr(44, 4)), "00 00 01 2C");
  EXPECT_EQ(bytes.substr(48), std::string(300, 'x'));
  // kEmptyChunk, which holds no buffer at all, writes the same record as a
  // chunk of an empty buffer.
  EXPECT_EQ(StreamOf({kEmptyChunk}), bytes.substr(0, 24));
}

TEST(ChunkStream, ChunksComeBackInOrderWhateverTheReadSizes) {
  // 3 MiB crosses the reader's upfront buffer and its hashing pieces.
  std::vector<Chunk> chunks = {NewChunk(std::string()), NewChunk(std::string("a")),
                               NewChunk(std::string(300, 'y')), NewChunk(std::string("a")),
                               NewChunk(std::string(3 << 20, 'z'))};
  const std::string bytes = StreamOf(chunks);
  // A piece of 1 splits every field, 7 brings a hash as 7 + 7 + 6 bytes, and 1 << 30 exceeds every
  // request, so reads are then met in full. For the 3 MiB chunk the data buffer grows from 1 MiB
  // to 2 MiB and then to 3 MiB, the doubling being capped at the record's length.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{1} << 30}) {
    TrickleReader r(bytes, piece);
    std::vector<Chunk> got = Drain(r);
    ASSERT_EQ(got.size(), chunks.size()) << piece;
    for (size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(got[i].Hash(), chunks[i].Hash());
      EXPECT_EQ(got[i].Data(), chunks[i].Data());
    }
    EXPECT_EQ(r.pos(), bytes.size());
  }
  // No byte before a hash is the clean end, so the result is empty and nothing is raised.
  MemoryByteReader none("");
  EXPECT_FALSE(DeserializeChunk(none).has_value());
}

TEST(ChunkStream, CutOrAlteredRecordIsCorruptDataNamingTheChunk) {
  const Chunk first = NewChunk(std::string("first"));
  const Chunk c = NewChunk(std::string(300, 'd'));
  // 324 bytes: the hash at 0 to 19, the length at 20 to 23, the data from 24. So a cut at 22
  // leaves 2 length bytes and one at 124 leaves 100 data bytes. A cut at 20 leaves a whole hash
  // with no length, which is a broken record and not a clean end.
  const std::string one = StreamOf({c});
  const std::string two = StreamOf({first, c});
  const std::string name = c.Hash().ToString();
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {one.substr(0, 10), "ends inside a record's hash (10 of 20 bytes)"},
      {one.substr(0, 22), "the record of chunk " + name + " ends inside its length (2 of 4 bytes)"},
      {one.substr(0, 20), "the record of chunk " + name + " ends inside its length (0 of 4 bytes)"},
      {one.substr(0, 124),
       "the record of chunk " + name + " ends inside its data (100 of 300 bytes)"},
      {two.substr(0, two.size() - 1), "ends inside its data (299 of 300 bytes)"},
      // A length of 4 GiB - 1 with a few bytes behind it: no 4 GiB buffer.
      {one.substr(0, 20) + "\xFF\xFF\xFF\xFF" + "abc",
       "ends inside its data (3 of 4294967295 bytes)"},
  };
  for (const Case& k : cases) {
    MemoryByteReader r(k.bytes);
    // Drain, not a single DeserializeChunk: in the case cut from two, the good first record must
    // be read before the broken one is reached.
    EXPECT_NE(CorruptMessage([&] { Drain(r); }).find(k.message), std::string::npos) << k.message;
  }

  std::string altered = one;
  // Index 100 is data byte 76, past the 24 header bytes. The named hash and the length of 300 stay
  // intact, so the record is read to its end and the hash check is what fails.
  altered[100] = 'e';
  std::string changed_bytes = altered.substr(24);
  MemoryByteReader r(altered);
  EXPECT_EQ(CorruptMessage([&] { DeserializeChunk(r); }),
            "chunk stream: the data of a record does not match its hash: " + name +
                " != " + Hash::FromData(changed_bytes).ToString());
}

TEST(ChunkStream, ReaderFailuresPassThroughWithTheirKind) {
  // After the 26-byte record of "ok" come 7 stray bytes. The reader gives them as 4 and 3, then
  // raises while the hash still wants 13, so the IoError must come through in place of a message
  // about 7 of 20 bytes.
  TrickleReader r(StreamOf({NewChunk(std::string("ok"))}) + "partial", 4, true);
  EXPECT_EQ(DeserializeChunk(r)->Data(), "ok");
  EXPECT_THROW(DeserializeChunk(r), IoError);
}

TEST(ChunkStream, DeserializeToChanSendsEveryChunkThenCloses) {
  const std::vector<Chunk> chunks = {NewChunk(std::string("a")), NewChunk(std::string("b"))};
  const std::string bytes = StreamOf(chunks);
  // DeserializeToChan runs on the test's own thread with nobody receiving yet, so the channel
  // needs room for everything sent: two chunks here, a chunk and a failure in the cut case below.
  Channel<ChunkStreamItem> ch(8);
  MemoryByteReader r(bytes);
  DeserializeToChan(r, ch);
  EXPECT_TRUE(ch.Closed());
  for (const Chunk& c : chunks) {
    std::optional<ChunkStreamItem> item = ch.Receive();
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->failure);
    EXPECT_EQ(item->chunk.Data(), c.Data());
  }
  EXPECT_FALSE(ch.Receive());

  Channel<ChunkStreamItem> empty(1);
  MemoryByteReader nothing("");
  DeserializeToChan(nothing, empty);
  EXPECT_FALSE(empty.Receive());

  // A failure is the last item before the close.
  Channel<ChunkStreamItem> bad(8);
  // The cut takes the one data byte of "b". Runs hold one chunk here, so "a" has already been sent
  // when the failure arises.
  MemoryByteReader cut(bytes.substr(0, bytes.size() - 1));
  DeserializeToChan(cut, bad);
  EXPECT_EQ(bad.Receive()->chunk.Data(), "a");
  std::optional<ChunkStreamItem> last = bad.Receive();
  ASSERT_TRUE(last && last->failure);
  EXPECT_THROW(std::rethrow_exception(last->failure), CorruptDataError);
  EXPECT_FALSE(bad.Receive());
}

TEST(ChunkStreamDecoder, GivesTheChunksThenTheFailureAtItsPlace) {
  std::vector<Chunk> chunks;
  // Sizes go from 0 to 39 * 13 = 507 bytes, so all 40 together stay below kMaxRunBytes and the
  // chunk count decides where a run ends.
  for (int i = 0; i < 40; ++i) chunks.push_back(NewChunk(std::string(i * 13, 'a' + i % 26)));
  const std::string bytes = StreamOf(chunks);
  // Capacity 0 gives runs of one chunk and a channel of size 0; 16 gives runs of 16 / 4 = 4 and a
  // channel of 16 / 4 - 1 = 3 runs, so a bad chunk is also met inside a longer run.
  for (size_t capacity : {size_t{0}, size_t{16}}) {
    {
      MemoryByteReader r(bytes);
      ChunkStreamDecoder d(r, capacity);
      for (const Chunk& c : chunks) {
        std::optional<Chunk> got = d.Next();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->Hash(), c.Hash());
      }
      EXPECT_FALSE(d.Next());
      // The end is remembered in ended_, so asking again does not go back to the channel.
      EXPECT_FALSE(d.Next());
    }
    {
      std::string altered = bytes;
      // Flips one bit in the last data byte of chunk 39. The record keeps its full length, so the
      // task reads it without complaint and the mismatch shows in Next.
      altered.back() ^= 1;
      TrickleReader r(altered, 5);
      ChunkStreamDecoder d(r, capacity);
      for (size_t i = 0; i + 1 < chunks.size(); ++i) ASSERT_EQ(d.Next()->Hash(), chunks[i].Hash());
      EXPECT_THROW(d.Next(), CorruptDataError);
      // A failed stream stays failed.
      EXPECT_THROW(d.Next(), CorruptDataError);
      d.Stop();
      // Stop sets ended_ but leaves raised_, which Next looks at first, so the failure wins over
      // the plain end.
      EXPECT_THROW(d.Next(), CorruptDataError);
    }
    {
      // A record in the middle altered: the chunks before it, its
      // mismatch, and none of the good chunks after it.
      std::string altered = bytes;
      size_t at = 0;
      // The ten records before chunk 10 take 10 * 24 + 13 * 45 = 825 bytes, so the byte flipped
      // next is at 849, the first of that chunk's 130 data bytes.
      for (int i = 0; i < 10; ++i) at += kChunkRecordHeaderSize + chunks[i].Data().size();
      altered[at + kChunkRecordHeaderSize] ^= 1;
      MemoryByteReader r(altered);
      ChunkStreamDecoder d(r, capacity);
      for (size_t i = 0; i < 10; ++i) ASSERT_EQ(d.Next()->Hash(), chunks[i].Hash());
      EXPECT_TRUE(Raises([&] { d.Next(); }, chunks[10].Hash().ToString() + " != "));
      // With runs of four, chunk 10 sits in the run of 8 to 11, so the good chunk 11 is already in
      // run_; raised_ keeps this call from handing it out.
      EXPECT_THROW(d.Next(), CorruptDataError);
    }
    {
      // 30 bytes are the 24-byte record of the empty chunk and 6 bytes of the next hash. With
      // capacity 16 the chunk and the failure arrive in one run, and Next must still give the
      // chunk first.
      TrickleReader r(bytes.substr(0, 30), 64, true);
      ChunkStreamDecoder d(r, capacity);
      EXPECT_EQ(d.Next()->Data(), "");
      EXPECT_THROW(d.Next(), IoError);
    }
  }
}

TEST(ChunkStreamDecoder, StopEndsDecodingBeforeTheInputIsDrained) {
  std::vector<Chunk> chunks;
  // Each record is 1024 bytes, 204800 in all. Capacity 4 means runs of one chunk and a channel of
  // three, so the task has to wait for the owner long before the input ends.
  for (int i = 0; i < 200; ++i) chunks.push_back(NewChunk(std::string(1000, 'a' + i % 26)));
  const std::string bytes = StreamOf(chunks);
  // The owner drains the reader itself once Stop has returned; were the
  // task still reading, the thread sanitizer would see the two race.
  auto owner_drains = [&](TrickleReader& r) {
    EXPECT_LT(r.pos(), bytes.size());
    char buf[4096];
    while (r.Read(buf, sizeof buf) > 0) {
    }
    EXPECT_EQ(r.pos(), bytes.size());
  };
  for (size_t capacity : {size_t{0}, size_t{4}}) {
    TrickleReader r(bytes, 1 << 20);
    ChunkStreamDecoder d(r, capacity);
    EXPECT_EQ(d.Next()->Hash(), chunks[0].Hash());
    d.Stop();
    // Stop dropped the rest of the run and set ended_, so this is a plain end and not a failure.
    EXPECT_FALSE(d.Next());
    owner_drains(r);
    d.Stop();
  }
  // Dropping a decoder that was never read from stops it too.
  TrickleReader r(bytes, 1 << 20);
  { ChunkStreamDecoder d(r, 0); }
  // The inner block has ended, so the destructor has already waited for the task.
  owner_drains(r);
}

}  // namespace
}  // namespace tarn
