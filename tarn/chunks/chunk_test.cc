/*
 * Checks how chunks are made from shared, moved and absent bytes, how ChunkWriter turns pieces
 * into one chunk, and what a BackpressureError reports. Addresses are compared as well as
 * contents, since a hidden copy of the data would otherwise go unnoticed. The writer tests follow
 * its one-way change from open to closed, which both Chunk() and Close() bring about.
 */
#include "tarn/chunks/chunk.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tarn/base/error.h"
#include "tarn/chunks/backpressure_error.h"
#include "tarn/chunks/chunk_writer.h"

namespace tarn {
namespace {

TEST(Chunk, NewChunkHashesItsBytesAndSharesThem) {
  auto bytes = std::make_shared<const std::string>("abc");
  Chunk c = NewChunk(bytes);
  EXPECT_EQ(c.Hash(), Hash::FromData("abc"));
  EXPECT_EQ(c.DataPtr().get(), bytes.get());
  Chunk copy = c;
  EXPECT_EQ(copy.Data().data(), c.Data().data());

  // 4096 bytes is more than std::string keeps inside the object itself, so a move hands over the
  // heap buffer and its address survives; a short string would end up at a new one.
  std::string big(4096, 'z');
  const char* p = big.data();
  Chunk moved = NewChunk(std::move(big));
  EXPECT_EQ(moved.Data().data(), p);
  EXPECT_EQ(moved.Hash(), Hash::FromData(std::string(4096, 'z')));
}

TEST(Chunk, EmptyChunkIsTheChunkOfNoBytes) {
  EXPECT_TRUE(kEmptyChunk.IsEmpty());
  EXPECT_EQ(kEmptyChunk.Hash(), Hash::FromData(""));
  // The digest of no bytes is a real hash, so a chunk can be empty while its hash is not.
  EXPECT_FALSE(kEmptyChunk.Hash().IsEmpty());
  EXPECT_EQ(kEmptyChunk.Data(), "");
  ASSERT_NE(kEmptyChunk.DataPtr(), nullptr);
  EXPECT_EQ(*kEmptyChunk.DataPtr(), "");
  EXPECT_EQ(NewChunk(std::string()).Hash(), kEmptyChunk.Hash());
  // A null pointer counts as no bytes.
  EXPECT_EQ(NewChunk(std::shared_ptr<const std::string>()).Hash(), kEmptyChunk.Hash());
}

TEST(ChunkWriter, WritesJoinIntoOneChunkAndLaterWritesRaise) {
  ChunkWriter w;
  EXPECT_EQ(w.Write("ab"), 2u);
  EXPECT_EQ(w.Write("c"), 1u);
  Chunk c = w.Chunk();
  EXPECT_EQ(c.Data(), "abc");
  EXPECT_EQ(c.Hash(), Hash::FromData("abc"));

  try {
    w.Write("d");
    FAIL() << "Write after Chunk did not raise";
  } catch (const InvariantError& f) {
    EXPECT_NE(std::string(f.what()).find("Write() cannot be called after Hash() or Close()."),
              std::string::npos)
        << f.what();
  }
  // The refused write raised before it reached the buffer or the hasher, so the stored chunk is
  // unchanged.
  Chunk again = w.Chunk();
  EXPECT_EQ(again.Hash(), c.Hash());
  EXPECT_EQ(again.Data(), "abc");
}

TEST(ChunkWriter, CloseTwiceKeepsTheFirstChunk) {
  ChunkWriter w;
  w.Close();
  // The buffer is gone after the first Close, so this one returns before finishing the hasher
  // again.
  w.Close();
  EXPECT_THROW(w.Write("x"), InvariantError);
  EXPECT_EQ(w.Chunk().Hash(), kEmptyChunk.Hash());
}

TEST(BackpressureError, NamesTheRefusedCount) {
  BackpressureError none;
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(none.Text(), "Tried to Put 0 too many Chunks");
  BackpressureError two(std::vector<Hash>{Hash::FromData("a"), Hash::FromData("b")});
  EXPECT_EQ(two.Text(), "Tried to Put 2 too many Chunks");
  EXPECT_EQ(two.AsHashes()[1], Hash::FromData("b"));
}

}  // namespace
}  // namespace tarn
