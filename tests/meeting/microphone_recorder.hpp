#pragma once

// A recorder of the virtual microphone as a meeting application would use it (libpulse-simple,
// 48 kHz mono float), and the checks on what it heard, for the tests that play packets into it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

struct pa_simple;

namespace tessavue::testing {

class MicrophoneRecorder {
 public:
  MicrophoneRecorder(const std::string& server, const char* source);
  ~MicrophoneRecorder();
  MicrophoneRecorder(const MicrophoneRecorder&) = delete;
  MicrophoneRecorder& operator=(const MicrophoneRecorder&) = delete;

  bool ready() const { return simple != nullptr; }
  // Why the recorder could not be made.
  const std::string& failure() const { return failureText; }

  // Reads 50 ms of what the microphone plays now (silence): once audio flows, the session
  // manager has linked this stream, and nothing written afterwards can be missed.
  bool flowing();
  // The non-silent samples heard until `last` came or `seconds` passed.
  std::vector<float> heardUntil(float last, double seconds = 10.0);

 private:
  pa_simple* simple = nullptr;
  std::string failureText;
};

// 480 samples of packet `packetIndex` of a numbered run: each sample differs from all the others
// of the first packets, so order and loss show.
std::vector<std::int16_t> numberedSamples(int packetIndex);

// What was heard is every sample sent, each as s ÷ 32,768; `lossless` where the server never
// drops a cycle. Otherwise (PipeWire drops one now and then when the machine is busy) what arrives
// must still be the samples sent, in order, to the last one.
::testing::AssertionResult heardInOrder(const std::vector<float>& heard,
                                        const std::vector<std::int16_t>& sent, bool lossless);

}  // namespace tessavue::testing
