/*
 * Runs posted work in order, on a thread of its own or by hand. In SerialQueue a work guard keeps
 * the thread's run loop alive while nothing is posted, and sync waits for its item through a
 * promise. ManualQueue stores items until drain runs them on the calling thread.
 */
#include "common/serial_queue.hpp"

#include <pthread.h>

#include <future>

#include <asio/post.hpp>

namespace tessavue {

SerialQueue::SerialQueue(std::string label)
    : name(std::move(label)), work(asio::make_work_guard(*ioContext)) {
  // Linux thread names hold 15 bytes; keep the most telling end of the label.
  std::string threadName = name.size() > 15 ? name.substr(name.size() - 15) : name;
  thread = std::thread([context = ioContext, threadName = std::move(threadName)] {
    pthread_setname_np(pthread_self(), threadName.c_str());
    context->run();
  });
}

SerialQueue::~SerialQueue() {
  work.reset();
  // Items still waiting are dropped, not run.
  ioContext->stop();
  if (thread.joinable()) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

void SerialQueue::post(std::function<void()> item) { asio::post(*ioContext, std::move(item)); }

void SerialQueue::sync(const std::function<void()>& item) {
  // Waiting here for an item that this same thread must run would never end.
  if (isCurrent()) {
    item();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  asio::post(*ioContext, [&] {
    try {
      item();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  finished.get();
}

bool SerialQueue::isCurrent() const { return thread.get_id() == std::this_thread::get_id(); }

void ManualQueue::post(std::function<void()> item) { items.push_back(std::move(item)); }

std::size_t ManualQueue::drain() {
  std::size_t ran = 0;
  while (!items.empty()) {
    // Items may post more while they run; taking the batch out first keeps that from invalidating
    // the inner loop.
    auto batch = std::move(items);
    items.clear();
    for (auto& item : batch) {
      item();
      ++ran;
    }
  }
  return ran;
}

}  // namespace tessavue
