// ProgressBar: the one-line progress report of a long verb on standard
// error, redrawn in place at most ten times a second:
//
//   import [#########...........]  45% 45.0 MB / 100 MB  21.3 MB/s
//   pull   [####................] 1,234 / 5,678 chunks  12.1 MB  3.2 MB/s
//
// It draws only when standard error is a terminal and the verb was not
// given --quiet; otherwise every call does nothing. What is "known" may
// grow as the work goes (a pull learns of chunks as it walks). One thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tarn::cli {

class ProgressBar {
 public:
  // label: the verb; unit: what done and known count ("bytes" draws them
  // as sizes).
  ProgressBar(std::string label, std::string unit, bool quiet);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  // Finish.
  ~ProgressBar();

  bool Enabled() const { return enabled_; }

  // done out of known (0: unknown), and bytes moved so far.
  void Update(uint64_t done, uint64_t known, uint64_t bytes);
  // Draws the last state and ends the line.
  void Finish();

  // The line for a state, elapsed seconds in; for tests.
  static std::string Line(const std::string& label, const std::string& unit, uint64_t done,
                          uint64_t known, uint64_t bytes, double seconds);

 private:
  void Draw();

  const std::string label_, unit_;
  const bool enabled_;
  const std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  uint64_t done_ = 0, known_ = 0, bytes_ = 0;
  bool drawn_ = false, finished_ = false;
};

}  // namespace tarn::cli
