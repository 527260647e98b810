// The process-wide state of one server: every shared table, registry, cache and queue that the
// subsystems use, created empty before start-up runs and owned here, so that a test can build a
// fresh one. Subsystems receive references to the parts they need; nothing is a mutable global.
#pragma once

#include <string>

#include "base/metrics.h"
#include "catalog/device_types.h"
#include "config/alarm_definitions.h"
#include "fault/alarm_cache.h"
#include "fault/notify.h"
#include "fault/notify_store_source.h"
#include "fault/trap_handler.h"
#include "performance/performance.h"
#include "resource/device_sync.h"
#include "resource/offline_detect.h"
#include "resource/port_status_detect.h"
#include "snmp/client.h"
#include "store/store.h"

namespace xelb::app {

struct Runtime {
  std::string home;          // the home directory; every run-time file lies under it
  bool debugModel = false;   // -d/--debug: logged at start, changes nothing else
  // The operational counters that the subsystems below count into and /metrics shows.
  base::Metrics metrics;
  config::AlarmDefinitions alarmDefinitions;  // filled at start-up, read-only afterwards
  catalog::DeviceTypes deviceTypes;           // filled at start-up, read-only afterwards
  // The database under <home>/db and the shared tables rebuilt from it (ProtectedID, the
  // management servers, deviceNameCache, AllUsedDeviceType, DefaultRTPMHomePage).
  store::Store store;
  // The SNMP client every service speaks to agents with (reads deviceTypes).
  snmp::AgentClient snmpClient{deviceTypes, snmp::SessionOptions{.metrics = &metrics}};
  // Device synchronisation: one device on request, every device on the DeviceSyncConfig schedule.
  resource::DeviceSync deviceSync{store, snmpClient, deviceTypes, config::SystemClock(), &metrics};
  // Fault management: the notification channels, the alarm registry (the one place that knows
  // the active alarms; it alone notifies) and the trap service on the trap port.
  fault::StoreNotifySource notifySource{store};
  fault::Notifier notifier{notifySource, fault::NotifierOptions{.metrics = &metrics}};
  fault::NotifierAlarmNotifier alarmNotifier{notifier};
  fault::AlarmCache alarmCache{store, alarmDefinitions, alarmNotifier, &metrics};
  fault::AlarmProcessService alarmProcessService{std::string(fault::kTrapSocketAddr), store, alarmCache, &metrics};
  // Device offline and port status detection, scheduled by resource management.
  resource::DeviceOfflineDetectService offlineDetect{store, snmpClient, alarmCache, &metrics};
  resource::PortStatusDetectService portStatusDetect{store, snmpClient, alarmCache, &metrics};
  // Performance monitoring: todayTrafficCache, the home-page monitor and traffic polling.
  performance::Performance performance{home, store, snmpClient, alarmCache, model::Time::Now, &metrics};
};

}  // namespace xelb::app
