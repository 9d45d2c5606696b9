// Verify: the check of a whole disk store. It re-hashes every stored chunk
// against its key, then walks the values reachable from the root (decoding
// each chunk and following every ref of it, Value::Chunks) and checks that
// every ref resolves to a stored chunk that decodes. Each problem is
// reported by the hash it concerns; the pass goes on past problems and
// raises nothing for the store's contents (a failure of the store's files
// part-way through the scan is reported as a problem too).
//
// It reads the store while other threads use it; what they write during
// the pass may or may not be seen. Decoding runs through the static type
// cache, one chunk at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tarn/disk/disk_store.h"
#include "tarn/hash/hash.h"

namespace tarn {

struct VerifyProblem {
  // The chunk the problem concerns (the empty hash for one of the store's
  // files as a whole).
  Hash hash;
  // One line that names the hash: "chunk sha1-...: ...".
  std::string what;
};

struct VerifyReport {
  // The chunks re-hashed, and their bytes.
  uint64_t chunks = 0;
  uint64_t bytes = 0;
  // The chunks reached from the root (the root's included).
  uint64_t reachable = 0;
  std::vector<VerifyProblem> problems;

  bool Ok() const { return problems.empty(); }
};

// How far a pass has come: the chunks re-hashed so far and their bytes,
// then the chunks reached from the root so far and how many are known to
// be waiting (which grows as the walk finds refs).
struct VerifyProgress {
  enum class Step { kRehash, kWalk };
  Step step = Step::kRehash;
  uint64_t chunks = 0;
  uint64_t bytes = 0;
  uint64_t reached = 0;
  uint64_t waiting = 0;
};

// Checks store as above. progress, when given, is called on the calling
// thread every 1 024 chunks of each step and once at the end of each.
// Raises only when the store is closed.
VerifyReport Verify(DiskStore& store,
                    const std::function<void(const VerifyProgress&)>& progress = {});

}  // namespace tarn
