/*
 * Draws a progress line in place on standard error. While the bar is active, Update stores the
 * latest counts each time but redraws only when enough time has passed; Finish draws the stored
 * counts once more and ends the line. Line does the formatting from its arguments alone, so it
 * needs no terminal.
 */
#include "tools/tarn/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "absl/strings/str_format.h"
#include "tarn/codec/human_readable.h"

namespace tarn::cli {

namespace {

constexpr int kBarWidth = 20;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

ProgressBar::ProgressBar(std::string label, std::string unit, bool quiet)
    : label_(std::move(label)),
      unit_(std::move(unit)),
      enabled_(!quiet && isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() { Finish(); }

std::string ProgressBar::Line(const std::string& label, const std::string& unit, uint64_t done,
                              uint64_t known, uint64_t bytes, double seconds) {
  const bool sizes = unit == "bytes";
  std::string line = absl::StrFormat("%-6s ", label);
  if (known > 0) {
    // done may exceed known, and the cap keeps filled within the bar, since the count of dots must
    // not go negative. 45 of 100 gives 0.45: 9 marks, 11 dots and 45%.
    const double f = std::min(1.0, static_cast<double>(done) / static_cast<double>(known));
    const int filled = static_cast<int>(f * kBarWidth);
    line += "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] ";
    line += absl::StrFormat("%3d%% ", static_cast<int>(f * 100));
  }
  if (sizes) {
    line += HumanBytes(done);
    if (known > 0) line += " / " + HumanBytes(known);
  } else {
    line += GroupThousands(done);
    if (known > 0) line += " / " + GroupThousands(known);
    line += " " + unit;
    if (bytes > 0) line += "  " + HumanBytes(bytes);
  }
  // Dividing by a tiny time would give a wild rate, so none is shown at first.
  if (seconds > 0.05) {
    line += "  " + HumanBytes(static_cast<uint64_t>(static_cast<double>(bytes) / seconds)) + "/s";
  }
  return line;
}

void ProgressBar::Update(uint64_t done, uint64_t known, uint64_t bytes) {
  if (!enabled_ || finished_) return;
  done_ = done;
  known_ = known;
  bytes_ = bytes;
  const auto now = std::chrono::steady_clock::now();
  // drawn_ lets the first call draw at once, before last_draw_ means anything. Counts skipped here
  // are already stored for the next draw.
  if (drawn_ && now - last_draw_ < kRedrawEvery) return;
  last_draw_ = now;
  Draw();
}

void ProgressBar::Draw() {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // "\r" back to the start of the line, "\33[K" clears what a longer line
  // before left.
  const std::string text =
      "\r" + Line(label_, unit_, done_, known_, bytes_, seconds) + "\33[K";
  (void)!write(STDERR_FILENO, text.data(), text.size());
  drawn_ = true;
}

// Takes effect once: the destructor calls it again after an explicit Finish, and finished_ turns
// that call into nothing.
void ProgressBar::Finish() {
  if (!enabled_ || finished_) return;
  Draw();
  finished_ = true;
  (void)!write(STDERR_FILENO, "\n", 1);
}

}  // namespace tarn::cli
