// The hand-over queue under both main loops: shutdown with a caller waiting in it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/SyncQueue.h"

using platform::SyncQueue;

TEST(SyncQueue, ShutdownReleasesAWaitingCallerWithoutRunningIt) {
  SyncQueue queue;
  std::atomic<int> result{-1};
  std::atomic<bool> ran{false};
  std::thread worker([&] { result = queue.RunAndWait([&] { ran = true; }) ? 1 : 0; });
  // The request is queued before the shutdown: the order this test is about.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!queue.HasWork() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  EXPECT_TRUE(queue.HasWork()) << "the caller's request never reached the queue";
  queue.Shutdown();
  worker.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(queue.HasWork()) << "the released request left the queue";
  EXPECT_EQ(queue.Serve(), 0);
  EXPECT_FALSE(ran);
}
