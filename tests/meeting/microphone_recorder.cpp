/*
 * Records 48 kHz mono float samples from a PulseAudio source with blocking reads and compares them
 * with the numbered samples a test played. A test constructs the recorder, checks ready(), lets
 * flowing() confirm that audio arrives, plays packets from numberedSamples, collects heardUntil
 * and hands both lists to heardInOrder. The handle goes unchecked into the library's read call, so
 * ready() must be true before either reading method runs.
 */
#include "tests/meeting/microphone_recorder.hpp"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <cmath>

namespace tessavue::testing {

MicrophoneRecorder::MicrophoneRecorder(const std::string& server, const char* source) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  // 960 mono floats are 3,840 bytes, or 20 ms, per fragment the server delivers.
  attributes.fragsize = 960 * sizeof(float);
  int error = 0;
  simple = pa_simple_new(server.c_str(), "virtual devices test", PA_STREAM_RECORD, source,
                         "recording", &spec, nullptr, &attributes, &error);
  if (!simple) failureText = pa_strerror(error);
}

MicrophoneRecorder::~MicrophoneRecorder() {
  if (simple) pa_simple_free(simple);
}

bool MicrophoneRecorder::flowing() {
  std::vector<float> chunk(2400);
  int error = 0;
  return pa_simple_read(simple, chunk.data(), chunk.size() * sizeof(float), &error) == 0;
}

std::vector<float> MicrophoneRecorder::heardUntil(float last, double seconds) {
  std::vector<float> samples;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::vector<float> chunk(480);
  // The deadline is only looked at between reads of 480 samples (10 ms), so a blocked read can
  // overrun it.
  while (std::chrono::steady_clock::now() < deadline) {
    int error = 0;
    if (pa_simple_read(simple, chunk.data(), chunk.size() * sizeof(float), &error) < 0) break;
    for (const float sample : chunk) {
      if (sample == 0.0f) continue;
      samples.push_back(sample);
      if (std::fabs(sample - last) < 1e-6f) return samples;
    }
  }
  return samples;
}

std::vector<std::int16_t> numberedSamples(int packetIndex) {
  std::vector<std::int16_t> samples;
  for (int i = 0; i < 480; ++i) {
    const int n = packetIndex * 480 + i + 1;
    // Alternating signs keep neighbours far apart: n = 1 gives 13, n = 2 gives -26. The product
    // fits 16 bits up to n = 2,520 (32,760); beyond that the cast wraps.
    samples.push_back(static_cast<std::int16_t>(n % 2 ? n * 13 : -n * 13));
  }
  return samples;
}

::testing::AssertionResult heardInOrder(const std::vector<float>& heard,
                                        const std::vector<std::int16_t>& sent, bool lossless) {
  if (lossless) {
    if (heard.size() != sent.size()) {
      return ::testing::AssertionFailure()
             << "heard " << heard.size() << " samples of " << sent.size();
    }
    for (std::size_t i = 0; i < sent.size(); ++i) {
      if (std::fabs(heard[i] - sent[i] / 32768.0f) > 1e-5f) {
        return ::testing::AssertionFailure() << "sample " << i << " is " << heard[i];
      }
    }
    return ::testing::AssertionSuccess();
  }
  // `next` only moves forward, past dropped samples: with 13, -26, 39 sent and 13, 39 heard it
  // goes 0, 1, 2, 3. A repeated or swapped sample therefore finds no match.
  std::size_t next = 0;
  for (const float sample : heard) {
    while (next < sent.size() && std::fabs(sample - sent[next] / 32768.0f) > 1e-5f) ++next;
    if (next == sent.size()) {
      return ::testing::AssertionFailure()
             << "a sample that was not sent, or out of order: " << sample * 32768.0f;
    }
    ++next;
  }
  if (next != sent.size()) {
    return ::testing::AssertionFailure()
           << "the last sample did not arrive: heard " << heard.size() << " of " << sent.size()
           << ", the last heard was sample " << next - 1;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tessavue::testing
