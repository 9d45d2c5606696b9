// The edit distance of lists of letters: each letter one item, equal letters
// equal items, the previous list first.
#include "tarn/collections/calc_splices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarn/collections/edit_distances.h"

namespace tarn {
namespace {

std::vector<Splice> Letters(const std::string& prev, const std::string& cur,
                            uint64_t limit = kDefaultMaxSpliceMatrixSize) {
  return CalcSplices(prev.size(), cur.size(), limit,
                     [&](uint64_t i, uint64_t j) { return prev[i] == cur[j]; });
}

// The previous list with the splices applied, in order.
std::string Apply(const std::string& prev, const std::string& cur,
                  const std::vector<Splice>& splices) {
  std::string out;
  uint64_t pos = 0;
  for (const Splice& s : splices) {
    // Positions count in the previous list, so a splice may not start before the items already
    // consumed; s.at - pos would wrap around if it did.
    EXPECT_GE(s.at, pos) << "splices out of order or overlapping";
    out += prev.substr(pos, s.at - pos);
    // A pure removal has from and added both 0, which appends nothing and is a valid substr even
    // when cur is empty.
    out += cur.substr(s.from, s.added);
    pos = s.at + s.removed;
  }
  return out + prev.substr(pos);
}

TEST(CalcSplices, LetterExamples) {
  struct Case {
    std::string prev, cur;
    uint64_t limit;
    std::vector<Splice> want;
  };
  const uint64_t kDef = kDefaultMaxSpliceMatrixSize;
  const std::vector<Case> cases = {
      {"abc", "abc", kDef, {}},
      {"abc", "ac", kDef, {{1, 1, 0, 0}}},
      {"ac", "abc", kDef, {{1, 0, 1, 1}}},
      {"a", "b", kDef, {{0, 1, 1, 0}}},
      {"abcde", "axcye", kDef, {{1, 1, 1, 1}, {3, 1, 1, 3}}},
      {"abcd", "ba", kDef, {{0, 1, 0, 0}, {2, 2, 1, 1}}},
      {"abcdef", "azced", kDef, {{1, 1, 1, 1}, {3, 1, 0, 0}, {5, 1, 1, 4}}},
      {"ab", "ba", kDef, {{0, 0, 1, 0}, {1, 1, 0, 0}}},
      {"", "", kDef, {}},
      {"", "ab", kDef, {{0, 0, 2, 0}}},
      {"abc", "", kDef, {{0, 3, 0, 0}}},
      // Prefix and suffix never overlap: one "a" of four goes.
      {"aaaa", "aaa", kDef, {{3, 1, 0, 0}}},
      // A refused matrix gives one splice that still describes the change in
      // list positions, prefix and suffix excluded.
      {"axbc", "aybc", 0, {{1, 1, 1, 1}}},
      {"abcdef", "azced", 3, {{1, 5, 4, 1}}},
      // Exactly at the limit the matrix is built.
      {"axbc", "aybc", 1, {{1, 1, 1, 1}}},
      {"abxyc", "abzc", 2, {{2, 2, 1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prev + " to " + c.cur + " limit " + std::to_string(c.limit));
    const std::vector<Splice> got = Letters(c.prev, c.cur, c.limit);
    EXPECT_EQ(got, c.want);
    // The expected splices pin the exact form, while this shows independently that they really
    // turn one list into the other.
    EXPECT_EQ(Apply(c.prev, c.cur, got), c.cur);
  }
}

TEST(CalcSplices, ScriptPrefersTheDiagonalThenDeletion) {
  const std::string prev = "abcd", cur = "ba";
  const EditDistances d =
      CalcEditDistances([&](uint64_t i, uint64_t j) { return prev[i] == cur[j]; }, 0, 4, 0, 2);
  // Only one letter can be kept, so the distance is 4 + 2 - 2 = 4. A substitution costs two, as a
  // removal and an insertion.
  EXPECT_EQ(d.At(4, 2), 4u);
  // Other scripts also cost 4, such as inserting "b", keeping "a" and deleting the rest. This one
  // deletes "a", keeps "b", deletes "c" and puts "a" in place of "d", which fixes how ties are
  // broken.
  EXPECT_EQ(
      OperationsFromEditDistances(d),
      (std::vector<EditOp>{EditOp::kDelete, EditOp::kKeep, EditOp::kDelete, EditOp::kSubstitute}));
}

TEST(CalcSplices, TextForm) {
  EXPECT_EQ((Splice{3, 1, 0, 0}).ToString(), "[3, 1, 0, 0]");
  // The first number is the largest uint64_t, which must print in full and unsigned.
  EXPECT_EQ((Splice{18446744073709551615u, 0, 12, 7}).ToString(),
            "[18446744073709551615, 0, 12, 7]");
}

TEST(CalcSplices, RandomEditsApplyBack) {
  uint32_t seed = 7;
  // The comma steps the seed, with unsigned wraparound, and then returns 15 of its upper bits, a
  // number from 0 to 32767. The fixed starting seed makes every run repeat the same edits.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int round = 0; round < 300; ++round) {
    std::string prev, cur;
    const int n = static_cast<int>(next() % 40);
    // Four letters over at most 39 items give many repeats, and so many equally short scripts.
    for (int i = 0; i < n; ++i) prev.push_back(static_cast<char>('a' + next() % 4));
    cur = prev;
    for (int e = static_cast<int>(next() % 5); e > 0; --e) {
      const size_t at = cur.empty() ? 0 : next() % (cur.size() + 1);
      // A position equal to the size leaves nothing to erase, so it always inserts, as does an
      // empty list. An erase that reaches past the end is cut short there.
      if (next() % 2 == 0 && at < cur.size()) {
        cur.erase(at, 1 + next() % 3);
      } else {
        cur.insert(at, std::string(1 + next() % 3, static_cast<char>('a' + next() % 5)));
      }
    }
    // About a third of the rounds draw a limit from 0 to 19, so that covering splices are applied
    // back too.
    const uint64_t limit = next() % 3 == 0 ? next() % 20 : kDefaultMaxSpliceMatrixSize;
    SCOPED_TRACE(prev + " to " + cur);
    EXPECT_EQ(Apply(prev, cur, Letters(prev, cur, limit)), cur);
  }
}

}  // namespace
}  // namespace tarn
