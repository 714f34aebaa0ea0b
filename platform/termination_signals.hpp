#pragma once

// SIGTERM and SIGINT as calls on the main thread: the handler only writes to a pipe, and the
// main loop reads it, so quitting runs the same orderly path as the Quit command.

#include <functional>
#include <memory>

namespace tessavue {

class TerminationSignals {
 public:
  virtual ~TerminationSignals() = default;
};

// Installs the handlers for this process; `onSignal` runs on the thread (with a running Qt event
// loop) that called this, with the signal's number. Dropping the result restores the default
// handlers. Only one may exist at a time; a second install returns nothing.
std::unique_ptr<TerminationSignals> watchTerminationSignals(std::function<void(int)> onSignal);

}  // namespace tessavue
