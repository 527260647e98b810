// Performance monitoring of one server: todayTrafficCache, the traffic history, the home-page
// real-time port monitor and the traffic polling service, built together and started by Start.
#pragma once

#include <string>

#include "fault/alarm_cache.h"
#include "performance/counters.h"
#include "performance/homepage.h"
#include "performance/remote_write.h"
#include "performance/traffic_cache.h"
#include "performance/traffic_history.h"
#include "performance/traffic_polling.h"
#include "snmp/client.h"
#include "store/store.h"

namespace xelb::performance {

class Performance {
 public:
  // Every reference must outlive this object. Traffic files go under `home`, read at each write.
  // `metrics` (may be nullptr) counts and times the polling runs and the remote write.
  Performance(const std::string& home, const store::Store& store, snmp::Client& client, fault::AlarmCache& registry,
              NowSource now = model::Time::Now, base::Metrics* metrics = nullptr)
      : history(home),
        remoteWrite(RemoteWriteOptions{.metrics = metrics}),
        homePage(store, client, now),
        polling(home, store, client, registry, todayTrafficCache, now, metrics, &history, &remoteWrite) {}

  // Starts the home-page monitor, then traffic polling. Start-up only, on the main thread.
  void Start() {
    homePage.StartHomePagePortMonitorService();
    polling.StartTrafficPollingService();
  }

  TodayTrafficCache todayTrafficCache;
  TrafficHistory history;  // the ports' round-robin files under <home>/data/rrd
  // The polling runs' samples to a time-series engine when RemoteWriteURL is set. Declared
  // before polling, so that it is stopped (its worker joined) only after polling is gone.
  RemoteWriteSender remoteWrite;
  HomePagePortMonitor homePage;
  TrafficPollingService polling;
};

}  // namespace xelb::performance
