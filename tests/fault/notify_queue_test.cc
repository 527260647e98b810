/*
 * Checks a bounded queue from both ends: a push into a full queue returns the message it evicts,
 * and a consumer blocked in PopFor is released by a push or a close from a second thread, long
 * before its one-hour wait runs out.
 */
#include "fault/notify_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace xelb::fault {
namespace {

using namespace std::chrono_literals;

TEST(DropOldestQueue, AFullQueueHandsBackItsOldestMessage) {
  DropOldestQueue<int> queue(3);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(queue.Push(std::make_unique<int>(i)), nullptr);
  std::unique_ptr<int> dropped = queue.Push(std::make_unique<int>(4));
  ASSERT_NE(dropped, nullptr);
  EXPECT_EQ(*dropped, 1);
  EXPECT_EQ(queue.Size(), 3u);
  for (int want : {2, 3, 4}) EXPECT_EQ(*queue.PopFor(0ms), want);
  EXPECT_EQ(queue.PopFor(10ms), nullptr);
}

TEST(DropOldestQueue, ACloseWakesTheWaitingConsumer) {
  DropOldestQueue<int> queue(3);
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    queue.Close();
  });
  EXPECT_EQ(queue.PopFor(std::chrono::hours(1)), nullptr);
  closer.join();
  // After a close, Push stores nothing and still returns null, so a null result alone does not
  // prove that the message was queued.
  EXPECT_EQ(queue.Push(std::make_unique<int>(1)), nullptr);
  EXPECT_EQ(queue.Size(), 0u);
}

TEST(DropOldestQueue, AMessageWakesTheWaitingConsumer) {
  DropOldestQueue<int> queue(3);
  std::thread producer([&] {
    std::this_thread::sleep_for(50ms);
    queue.Push(std::make_unique<int>(7));
  });
  std::unique_ptr<int> message = queue.PopFor(std::chrono::hours(1));
  producer.join();
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(*message, 7);
}

}  // namespace
}  // namespace xelb::fault
