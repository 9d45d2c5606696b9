/*
 * Checks which failures Try returns as values and which it lets through, with and without a list
 * of kinds.
 */
#include "tarn/base/try.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tarn/base/assertions.h"

namespace tarn {
namespace {

TEST(Try, HandsBackFailuresOfTheFamilyWithTheirKind) {
  EXPECT_EQ(Try([] {}), nullptr);
  std::shared_ptr<const Error> e = Try([] { throw CorruptDataError("chunk sha1-00: bad"); });
  ASSERT_NE(e, nullptr);
  EXPECT_NE(dynamic_cast<const CorruptDataError*>(e.get()), nullptr) << "the copy keeps its kind";
  EXPECT_EQ(e->Message(), "chunk sha1-00: bad");
  // Matching one of the listed kinds is enough, here the second.
  e = Try<MissingChunkError, IoError>([] { throw IoError("disk"); });
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message(), "disk");
}

TEST(Try, LetsBrokenInvariantsAndOtherKindsThrough) {
  EXPECT_THROW(Try([] { Chk.True(false); }), InvariantError);
  // Naming InvariantError lifts the default rule, so the failed check comes back as a value.
  EXPECT_NE(Try<InvariantError>([] { Chk.True(false); }), nullptr);
  EXPECT_THROW(Try<IoError>([] { throw InvalidArgumentError("x"); }), InvalidArgumentError);
  EXPECT_THROW(Try([] { throw std::runtime_error("not ours"); }), std::runtime_error);
}

}  // namespace
}  // namespace tarn
