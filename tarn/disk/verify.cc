/*
 * Checks a disk store in two passes that fill one report. The first hashes the stored chunks again
 * and remembers the keys whose bytes do not match; the second walks depth first from the root with
 * an explicit stack and skips those keys, so that a mismatch is not reported twice. The scan must
 * therefore come before the walk.
 */
#include "tarn/disk/verify.h"

#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_format.h"
#include "tarn/base/error.h"
#include "tarn/codec/decode.h"
#include "tarn/value/value.h"

namespace tarn {

namespace {

std::string HexOf(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += absl::StrFormat("%02x", c);
  return out;
}

}  // namespace

VerifyReport Verify(DiskStore& store, const std::function<void(const VerifyProgress&)>& progress) {
  constexpr uint64_t kProgressEvery = 1024;
  VerifyReport r;
  VerifyProgress at;
  // The count tested follows the current step: in the walk a call comes at 1024 or 2048 chunks
  // reached, whatever the scan counted. Passing true forces the closing call of a step.
  auto report = [&](bool always) {
    if (!progress) return;
    const uint64_t n = at.step == VerifyProgress::Step::kRehash ? at.chunks : at.reached;
    if (always || n % kProgressEvery == 0) progress(at);
  };
  auto problem = [&r](const Hash& h, std::string what) {
    r.problems.push_back({h, std::move(what)});
  };

  // Every chunk against its key.
  absl::flat_hash_set<Hash, std::hash<Hash>> mislabelled;
  try {
    store.ForEachKey(
        [&](const Hash& key, std::string_view bytes) {
          ++r.chunks;
          r.bytes += bytes.size();
          at.chunks = r.chunks;
          at.bytes = r.bytes;
          report(false);
          const Hash got = Hash::FromData(bytes);
          if (got == key) return;
          mislabelled.insert(key);
          problem(key, absl::StrFormat("chunk %s: its bytes hash to %s", key.ToString(),
                                       got.ToString()));
        },
        [&](std::string_view key) {
          problem(Hash(), absl::StrFormat("a key that names no chunk: %d bytes %s", key.size(),
                                          HexOf(key)));
        });
  } catch (const CorruptDataError& e) {
    // An error that ends the scan early becomes a problem under the empty hash, and the walk still
    // runs.
    problem(Hash(), e.Message());
  } catch (const IoError& e) {
    problem(Hash(), e.Message());
  }

  report(true);

  // Every ref reachable from the root. (hash, the chunk that refers to it).
  at.step = VerifyProgress::Step::kWalk;
  const Hash root = store.Root();
  if (root.IsEmpty()) {
    report(true);
    return r;
  }
  std::vector<std::pair<Hash, Hash>> todo = {{root, Hash()}};
  absl::flat_hash_set<Hash, std::hash<Hash>> seen = {root};
  while (!todo.empty()) {
    // Copied out, since pop_back destroys the element.
    const auto [h, from] = todo.back();
    todo.pop_back();
    if (mislabelled.contains(h)) continue;  // reported above
    Chunk c;
    try {
      c = store.Get(h);
    } catch (const CorruptDataError& e) {
      problem(h, e.Message());
      continue;
    } catch (const IoError& e) {
      problem(h, e.Message());
      continue;
    }
    // A stored chunk may itself be empty, so Has decides whether this one is missing.
    if (c.IsEmpty() && !store.Has(h)) {
      problem(h, from.IsEmpty() ? absl::StrFormat("chunk %s: the root is missing", h.ToString())
                                : absl::StrFormat("chunk %s: missing, referred to by %s",
                                                  h.ToString(), from.ToString()));
      continue;
    }
    // Counted before decoding, so a chunk that fails to decode still counts as reachable, while a
    // missing one does not.
    ++r.reachable;
    at.reached = r.reachable;
    at.waiting = todo.size();
    report(false);
    std::vector<Ref> refs;
    try {
      DecodeValue(c, nullptr).AppendChunks(&refs);
    } catch (const Error& e) {
      problem(h, absl::StrFormat("chunk %s: does not decode: %s", h.ToString(), e.Message()));
      continue;
    }
    for (const Ref& ref : refs) {
      // Marked as seen when queued, not when visited: a chunk with ten referrers is queued once,
      // and if it is missing, the problem names the referrer that queued it.
      if (seen.insert(ref.TargetHash()).second) todo.push_back({ref.TargetHash(), h});
    }
  }
  at.waiting = 0;
  report(true);
  return r;
}

}  // namespace tarn
