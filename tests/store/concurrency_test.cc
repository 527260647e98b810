/*
 * Runs store and name cache operations from several threads at once and checks the totals after
 * all threads have joined. Each writer uses keys of its own, so a missing row or entry means a
 * lost write, not an overwritten one. The counts are read only after the joins, when nothing is
 * writing any more.
 */
#include <thread>

#include "store_fixture.h"

namespace xelb::store {
namespace {

class ConcurrencyTest : public StoreTest {};

// Every call opens its own connection; the busy wait orders the writers so that none is lost.
TEST_F(ConcurrencyTest, ConcurrentWritersAllLand) {
  constexpr int kThreads = 8;
  constexpr int kWritesPerThread = 25;
  store_.SaveDevice({.IP = "seed"});  // the table exists before the race starts
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kWritesPerThread; ++i) {
        const std::string ip = "10." + std::to_string(t) + ".0." + std::to_string(i);
        store_.SaveDevice({.IP = ip, .Name = "d" + ip});
        store_.SavePort({.ID = ip + ":1", .DeviceIP = ip});
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 8 threads times 25 writes plus the seed device make 201 devices; the seed has no port, so
  // there are 200 ports.
  EXPECT_EQ(store_.GetDeviceCount().value(), kThreads * kWritesPerThread + 1);
  EXPECT_EQ(Query("SELECT count(*) FROM ports"), std::vector<std::string>{std::to_string(kThreads * kWritesPerThread)});
  EXPECT_FALSE(Logged("locked")) << (logs_.empty() ? "" : logs_.front());
}

TEST(DeviceNameCacheTest, ConcurrentReadersAndWriters) {
  DeviceNameCache cache;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 500; ++i) cache.Set(std::to_string(t) + "." + std::to_string(i), "name");
    });
    threads.emplace_back([&cache, t] {
      size_t seen = 0;
      for (int i = 0; i < 500; ++i) {
        // A reader may come before the writer of its key, so what it sees is not checked.
        seen += cache.Get(std::to_string(t) + "." + std::to_string(i)).has_value();
        if (i % 50 == 0) seen += cache.Snapshot().size();
      }
      (void)seen;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(cache.size(), 2000u);
  EXPECT_EQ(cache.Get("3.499"), "name");
}

}  // namespace
}  // namespace xelb::store
