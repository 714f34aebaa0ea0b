// The main window's preview card as the program shows it while a phone is connected (1100 × 780,
// software renderer, offscreen): each iteration replaces the preview frame and lets the window
// paint it, measuring the process's CPU per preview frame. The frames alternate between two
// pictures that differ either in the 134 × 134 frame pixels a 200 × 200 square of a 1920 × 1080
// screen becomes, said so with the frame, or everywhere (changes not known).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QQuickWindow>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/desktop_pattern.hpp"
#include "tests/interface/window_harness.hpp"

namespace tessavue::testing {
namespace {

const Uuid phone = *Uuid::parse("11111111-2222-4333-8444-555555555555");

constexpr int frameWidth = 1280;
constexpr int frameHeight = 720;

BGRAImage picture(std::uint8_t shade, bool onlyTheSquare) {
  BGRAImage pixels = testPatternPixels(frameWidth, frameHeight);
  for (int y = 0; y < frameHeight; ++y) {
    for (int x = 0; x < frameWidth; ++x) {
      const bool inside = x >= squareFrameLeft && x < squareFrameRight && y >= squareFrameTop &&
                          y < squareFrameBottom;
      if (onlyTheSquare && !inside) continue;
      std::uint8_t* pixel = pixels.row(y) + x * 4;
      pixel[0] = static_cast<std::uint8_t>(pixel[0] ^ shade);
      pixel[1] = static_cast<std::uint8_t>(pixel[1] + shade);
    }
  }
  return pixels;
}

// Runs the window's events until it has painted a frame.
void waitForPaint(bool& painted) {
  painted = false;
  while (!painted) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void BM_PreviewFrame(benchmark::State& state) {
  const bool onlyTheSquare = state.range(0) != 0;
  WindowHarness w;
  w.host.connect(phone);
  const std::shared_ptr<const YUV420Image> frames[] = {planesOf(picture(0, onlyTheSquare)),
                                                       planesOf(picture(90, onlyTheSquare))};
  const std::vector<bool> changes =
      onlyTheSquare ? squareFrameBlocks(frameWidth / 16, frameHeight / 16) : std::vector<bool>{};
  bool painted = false;
  QObject::connect(&w.window(), &QQuickWindow::frameSwapped, [&] { painted = true; });
  w.preview().publish(frames[0], true);
  w.settle();
  std::size_t next = 1;
  for (auto _ : state) {
    w.preview().publishChange(frames[next], changes);
    waitForPaint(painted);
    next ^= 1;
  }
  state.SetLabel(onlyTheSquare ? "a 134 x 134 square changed" : "everything changed");
}
BENCHMARK(BM_PreviewFrame)->Arg(1)->Arg(0)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessavue::testing
