// A bounded queue of notification messages between the threads that raise alarms (producers)
// and the one worker of a channel (consumer).
//
// Producers never wait: when the queue is full, Push takes the oldest message out and hands it
// back to the caller, which logs and drops it. The consumer waits for a message for a bounded
// time. Close() ends the waiting for good (used when a notifier is destroyed).
//
// Thread safety: every member may be called from any thread; any number of producers, one
// consumer. Messages are owned by the queue while queued and by the caller once returned.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace xelb::fault {

template <typename Message>
class DropOldestQueue {
 public:
  explicit DropOldestQueue(std::size_t capacity) : capacity_(capacity) {}

  DropOldestQueue(const DropOldestQueue&) = delete;
  DropOldestQueue& operator=(const DropOldestQueue&) = delete;

  // Appends the message. Returns the oldest message when it had to make room for this one
  // (the caller logs and drops it), else nullptr. A closed queue discards the message.
  std::unique_ptr<Message> Push(std::unique_ptr<Message> message) {
    std::unique_ptr<Message> dropped;
    {
      std::lock_guard lock(mu_);
      if (closed_) return nullptr;
      if (messages_.size() >= capacity_) {
        dropped = std::move(messages_.front());
        messages_.pop_front();
      }
      messages_.push_back(std::move(message));
    }
    ready_.notify_one();
    return dropped;
  }

  // Takes the oldest message, waiting up to `wait` for one. Returns nullptr when the wait ends
  // without a message or the queue is closed.
  std::unique_ptr<Message> PopFor(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    ready_.wait_for(lock, wait, [this] { return closed_ || !messages_.empty(); });
    if (closed_ || messages_.empty()) return nullptr;
    std::unique_ptr<Message> message = std::move(messages_.front());
    messages_.pop_front();
    return message;
  }

  // Wakes the consumer; from now on PopFor returns nullptr at once and Push discards.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return messages_.size();
  }

 private:
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::unique_ptr<Message>> messages_;  // guarded by mu_
  bool closed_ = false;                            // guarded by mu_
};

}  // namespace xelb::fault
