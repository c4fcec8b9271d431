// Frame handles passed from one test thread to the next.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "decoder/output_queue.h"

namespace quortest {

class HandleChannel {
 public:
  void Push(FrameHandle* h) {
    {
      std::lock_guard<std::mutex> lock(m_);
      items_.push_back(h);
    }
    ready_.notify_one();
  }
  // Waits for the next handle.
  FrameHandle* Pop() {
    std::unique_lock<std::mutex> lock(m_);
    ready_.wait(lock, [this] { return !items_.empty(); });
    FrameHandle* h = items_.front();
    items_.pop_front();
    return h;
  }

 private:
  std::mutex m_;
  std::condition_variable ready_;
  std::deque<FrameHandle*> items_;
};

}  // namespace quortest
