// The child process of the RADOS store's process tests (tests only).
//
//   rados_store_child race CONF POOL NAMESPACE ROUNDS TAG
//       Opens the store, writes "ready", waits for a line on standard input,
//       then ROUNDS times reads the root r and tries to move it to the hash
//       of "TAG i" (i the round). For each attempt that won it writes
//       "won OLD NEW" (the hashes' text forms); at the end "done".
//
// Lines go out with one write(2) each.
#include <cstdio>
#include <iostream>
#include <string>

#include "tarn/testing/child_output.h"
#include "tarn/rados/rados_store.h"
#include "tools/common/program.h"

namespace tarn {
namespace {

using testutil::SayLine;

int Race(const std::string& conf, const std::string& pool, const std::string& ns, int rounds,
         const std::string& tag) {
  RadosStoreOptions options;
  options.conf_path = conf;
  options.pool = pool;
  options.ns = ns;
  auto store = OpenRadosStore(options);
  SayLine("ready");
  std::string go;
  std::getline(std::cin, go);
  for (int i = 0; i < rounds; ++i) {
    const Hash old_root = store->Root();
    const Hash next = Hash::FromData(tag + " " + std::to_string(i));
    if (store->UpdateRoot(next, old_root)) SayLine("won " + old_root.ToString() + " " + next.ToString());
  }
  store->Close();
  SayLine("done");
  return 0;
}

int Main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "race" && argc == 7) return Race(argv[2], argv[3], argv[4], std::stoi(argv[5]), argv[6]);
  std::fprintf(stderr, "usage: rados_store_child race CONF POOL NAMESPACE ROUNDS TAG\n");
  return 2;
}

}  // namespace
}  // namespace tarn

int main(int argc, char** argv) {
  return tarn::tools::RunProgram("rados_store_child", tarn::Main, argc, argv);
}
