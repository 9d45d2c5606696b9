#include "tarn/chunks/chunk_serializer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tarn/base/error.h"
#include "tarn/chunks/chunk_stream.h"
#include "tarn/chunks/memory_byte_reader.h"
#include "tarn/chunks/string_byte_writer.h"

namespace tarn {
namespace {

std::vector<Chunk> ReadAll(const std::string& bytes) {
  MemoryByteReader r(bytes);
  std::vector<Chunk> out;
  while (std::optional<Chunk> c = DeserializeChunk(r)) out.push_back(*c);
  return out;
}

// Fails with an IoError once it has taken `limit` writes.
class FailingWriter final : public ByteWriter {
 public:
  explicit FailingWriter(int limit) : limit_(limit) {}
  void Write(std::string_view data) override {
    if (writes_++ >= limit_) throw IoError("disk full");
    bytes.append(data);
  }
  std::string bytes;

 private:
  int limit_;
  int writes_ = 0;
};

TEST(ChunkSerializer, AfterCloseTheSinkHoldsEveryRecordInPutOrder) {
  std::vector<Chunk> chunks;
  // More than the queue holds, so puts wait for the writer.
  for (int i = 0; i < 300; ++i) chunks.push_back(NewChunk(std::to_string(i)));
  StringByteWriter w;
  std::unique_ptr<ChunkSerializer> s = NewSerializer(w);
  s->Put(chunks[0]);
  EXPECT_TRUE(s->PutMany(std::vector<Chunk>(chunks.begin() + 1, chunks.end())).IsEmpty());
  s->Close();
  std::vector<Chunk> got = ReadAll(w.Bytes());
  ASSERT_EQ(got.size(), chunks.size());
  for (size_t i = 0; i < chunks.size(); ++i) EXPECT_EQ(got[i].Hash(), chunks[i].Hash());
  // Closing again changes nothing; putting after the close is a bug.
  s->Close();
  EXPECT_THROW(s->Put(chunks[0]), InvariantError);

  // Nothing put: nothing written.
  StringByteWriter empty;
  NewSerializer(empty)->Close();
  EXPECT_EQ(empty.Bytes(), "");
}

TEST(ChunkSerializer, PutsFromManyThreadsKeepEachThreadsOrder) {
  constexpr int kThreads = 4, kPerThread = 200;
  StringByteWriter w;
  ChunkSerializer s(w);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) s.Put(NewChunk(absl::StrFormat("%d/%d", t, i)));
    });
  }
  for (std::thread& th : threads) th.join();
  s.Close();
  std::vector<int> next(kThreads, 0);
  for (const Chunk& c : ReadAll(w.Bytes())) {
    int t = 0, i = 0;
    ASSERT_EQ(std::sscanf(std::string(c.Data()).c_str(), "%d/%d", &t, &i), 2);
    EXPECT_EQ(i, next[t]++);
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kPerThread));
}

TEST(ChunkSerializer, WriterFailureIsRaisedByLaterPutsAndByClose) {
  FailingWriter w(3);  // the first record and the header of the second
  ChunkSerializer s(w);
  // Far more puts than the queue holds: none may wait for ever on a writer
  // that has stopped writing.
  bool put_raised = false;
  for (int i = 0; i < 500 && !put_raised; ++i) {
    try {
      s.Put(NewChunk(std::string(10, 'c')));
    } catch (const IoError&) {
      put_raised = true;
    }
  }
  EXPECT_THROW(s.Close(), IoError);
  EXPECT_THROW(s.Close(), IoError);
  EXPECT_EQ(w.bytes.size(), 2 * kChunkRecordHeaderSize + 10);

  // Dropped unclosed after a failure: the destructor waits and raises
  // nothing.
  FailingWriter w2(0);
  {
    ChunkSerializer s2(w2);
    s2.Put(NewChunk(std::string("x")));
  }
  EXPECT_EQ(w2.bytes, "");
}

}  // namespace
}  // namespace tarn
