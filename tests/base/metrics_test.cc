/*
 * Checks counters, the lifetime of a service run and the text rendered for Prometheus. Each test
 * builds its own Metrics, so no count carries over from one test to the next. The first three read
 * the values back directly; the last renders them together with gauges passed in by the caller and
 * looks for whole lines in the result.
 */
#include "base/metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace xelb::base {
namespace {

// Needs a line break on both sides, so a value of 3 does not match a line ending in 30. The first
// line of a text is found only if the caller puts a line break before it.
bool hasLine(const std::string& text, const std::string& line) { return text.find("\n" + line + "\n") != std::string::npos; }

TEST(Metrics, RunLastsUntilItsLastHolderLetsGo) {
  Metrics metrics;
  RunHandle run = StartRun(&metrics, &Metrics::offlineDetection);
  EXPECT_EQ(metrics.offlineDetection.runs.Value(), 1u);
  RunHandle deviceThread = run;
  run.reset();
  // -1 stands for no finished run. Resetting one of two holders must not end the run, or the
  // duration would leave out the work of device threads.
  EXPECT_EQ(metrics.offlineDetection.LastDurationNanos(), -1) << "a device thread still holds the run";
  deviceThread.reset();
  EXPECT_GE(metrics.offlineDetection.LastDurationNanos(), 0);
  EXPECT_EQ(metrics.deviceSync.runs.Value(), 0u);

  // Without a Metrics there is nothing to count, and the handle is null.
  EXPECT_EQ(StartRun(nullptr, &Metrics::deviceSync), nullptr);
}

// Four threads of 10000 increments must give exactly 40000; an increment that is not atomic could
// lose some.
TEST(Metrics, CountersAddUpAcrossThreads) {
  Metrics metrics;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&metrics] {
      for (int i = 0; i < 10000; ++i) metrics.trapsReceived.Inc();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(metrics.trapsReceived.Value(), 40000u);
}

// The index is the hundreds digit for known classes. 600 and 42 belong to none and are both
// counted at index 0.
TEST(Metrics, HttpRepliesByStatusClass) {
  Metrics metrics;
  for (int status : {200, 204, 307, 404, 500, 599, 600, 42}) metrics.CountHttpReply(status);
  EXPECT_EQ(metrics.httpReplies[2].Value(), 2u);
  EXPECT_EQ(metrics.httpReplies[3].Value(), 1u);
  EXPECT_EQ(metrics.httpReplies[4].Value(), 1u);
  EXPECT_EQ(metrics.httpReplies[5].Value(), 2u);
  EXPECT_EQ(metrics.httpReplies[0].Value(), 2u);
}

TEST(Metrics, PrometheusText) {
  Metrics metrics;
  metrics.trapsReceived.Inc(3);
  metrics.mail.failed.Inc();
  metrics.CountHttpReply(307);
  // The returned handle is a temporary that dies at the end of this statement, which ends the run
  // and gives it a duration.
  StartRun(&metrics, &Metrics::trafficPolling);  // finished at once
  std::string text = "\n" + RenderPrometheusText(metrics, MetricsGauges{.activeDeviceAlarms = 2, .queuedMails = 7});

  EXPECT_TRUE(hasLine(text, "# HELP xelb_traps_received_total Datagrams read on the trap port."));
  EXPECT_TRUE(hasLine(text, "# TYPE xelb_traps_received_total counter"));
  EXPECT_TRUE(hasLine(text, "xelb_traps_received_total 3"));
  EXPECT_TRUE(hasLine(text, "xelb_alarms_active{level=\"device\"} 2"));
  // A gauge left at zero still has its line.
  EXPECT_TRUE(hasLine(text, "xelb_alarms_active{level=\"port\"} 0"));
  EXPECT_TRUE(hasLine(text, "xelb_notification_queue_length{channel=\"mail\"} 7"));
  EXPECT_TRUE(hasLine(text, "xelb_notifications_failed_total{channel=\"mail\"} 1"));
  EXPECT_TRUE(hasLine(text, "xelb_http_responses_total{code=\"3xx\"} 1"));
  EXPECT_TRUE(hasLine(text, "xelb_service_runs_total{service=\"traffic_polling\"} 1"));
  // Only a service with a finished run has a duration.
  EXPECT_NE(text.find("xelb_service_last_run_duration_seconds{service=\"traffic_polling\"} "), std::string::npos);
  EXPECT_EQ(text.find("xelb_service_last_run_duration_seconds{service=\"device_sync\"}"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace xelb::base
