#include "tarn/chunks/chunk.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tarn/chunks/backpressure_error.h"
#include "tarn/chunks/chunk_writer.h"
#include "tarn/base/failure.h"

namespace tarn {
namespace {

TEST(Chunk, NewChunkHashesItsBytesAndSharesThem) {
  auto bytes = std::make_shared<const std::string>("abc");
  Chunk c = NewChunk(bytes);
  EXPECT_EQ(c.Hash(), FromData("abc"));
  EXPECT_EQ(c.DataPtr().get(), bytes.get());
  Chunk copy = c;
  EXPECT_EQ(copy.Data().data(), c.Data().data());

  std::string big(4096, 'z');
  const char* p = big.data();
  Chunk moved = NewChunk(std::move(big));
  EXPECT_EQ(moved.Data().data(), p);
  EXPECT_EQ(moved.Hash(), FromData(std::string(4096, 'z')));
}

TEST(Chunk, EmptyChunkIsTheChunkOfNoBytes) {
  EXPECT_TRUE(kEmptyChunk.IsEmpty());
  EXPECT_EQ(kEmptyChunk.Hash(), FromData(""));
  EXPECT_FALSE(kEmptyChunk.Hash().IsEmpty());
  EXPECT_EQ(kEmptyChunk.Data(), "");
  ASSERT_NE(kEmptyChunk.DataPtr(), nullptr);
  EXPECT_EQ(*kEmptyChunk.DataPtr(), "");
  EXPECT_EQ(NewChunk(std::string()).Hash(), kEmptyChunk.Hash());
  EXPECT_EQ(NewChunk(std::shared_ptr<const std::string>()).Hash(), kEmptyChunk.Hash());
}

TEST(ChunkWriter, WritesJoinIntoOneChunkAndLaterWritesRaise) {
  ChunkWriter w;
  EXPECT_EQ(w.Write("ab").first, 2u);
  auto [n, err] = w.Write("c");
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(err, nullptr);
  Chunk c = w.Chunk();
  EXPECT_EQ(c.Data(), "abc");
  EXPECT_EQ(c.Hash(), FromData("abc"));

  try {
    w.Write("d");
    FAIL() << "Write after Chunk did not raise";
  } catch (const CheckFailure& f) {
    EXPECT_NE(std::string(f.what()).find("Write() cannot be called after Hash() or Close()."),
              std::string::npos)
        << f.what();
  }
  Chunk again = w.Chunk();
  EXPECT_EQ(again.Hash(), c.Hash());
  EXPECT_EQ(again.Data(), "abc");
}

TEST(ChunkWriter, CloseTwiceKeepsTheFirstChunk) {
  ChunkWriter w;
  EXPECT_EQ(w.Close(), nullptr);
  EXPECT_EQ(w.Close(), nullptr);
  EXPECT_THROW(w.Write("x"), CheckFailure);
  EXPECT_EQ(w.Chunk().Hash(), kEmptyChunk.Hash());
}

TEST(BackpressureError, NamesTheRefusedCount) {
  BackpressureError none;
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(none.Error(), "Tried to Put 0 too many Chunks");
  BackpressureError two(HashSlice{FromData("a"), FromData("b")});
  EXPECT_EQ(two.Error(), "Tried to Put 2 too many Chunks");
  EXPECT_EQ(two.AsHashes()[1], FromData("b"));
  ErrorPtr as_error = std::make_shared<BackpressureError>(two);
  EXPECT_EQ(as_error->Error(), "Tried to Put 2 too many Chunks");
}

}  // namespace
}  // namespace tarn
