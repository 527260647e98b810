#include "app/startup.h"

#include <unistd.h>

#include <cstdio>

#include "base/log.h"
#include "config/config.h"
#include "config/settings.h"
#include "snmp/engine.h"
#include "web/server.h"
#include "web/user.h"
#include "fault/fault.h"
#include "resource/resource.h"

namespace xelb::app {
int RunStart(Runtime& runtime) {
  if (runtime.debugModel) base::Log("Server will start with DEBUG model");
  // Configuration files: alarm.conf, then conf.ini into the environment.
  config::PreInit(runtime.home, runtime.alarmDefinitions);
  // Read only now, so that conf.ini can set them: the caps of every SNMP table walk.
  runtime.snmpClient.SetWalkLimits(snmp::WalkLimits{.maxRows = config::GetCountSetting("SnmpWalkMaxRows"),
                                                    .maxBytes = config::GetCountSetting("SnmpWalkMaxBytes")});
  // The limits of the SNMP engine's requests in flight, before any service sends one.
  snmp::Engine::ConfigureShared(snmp::EngineLimits{
      .inFlight = config::GetCountSetting("SnmpRequestsInFlight"),
      .inFlightPerAgent = config::GetCountSetting("SnmpRequestsInFlightPerAgent")});
  // Device type catalogue.
  runtime.deviceTypes.initDeviceTypes();
  // A store that cannot be opened ends start-up from here to the trap receiver with status 2.
  try {
    // Store preparation and seeding.
    runtime.store.SetHome(runtime.home);
    runtime.store.PreInit();
    // The root account.
    web::PreInitRootAccount(runtime.store);
    // Resource management: own addresses as devices, then sync, offline and port status services.
    resource::DetectionServices detection{
        [&runtime] { runtime.offlineDetect.StartDeviceOfflineDetectService(); },
        [&runtime] { runtime.portStatusDetect.StartPortStatusDetectService(); }};
    resource::StartSubSys(runtime.store, runtime.snmpClient, runtime.deviceSync, detection);
    // Performance monitoring: home-page monitor, then traffic polling.
    runtime.performance.Start();
    // Fault management: notification workers, active alarms loaded, trap receiver on its thread.
    fault::Start(runtime.notifier, runtime.alarmCache, runtime.alarmProcessService);
  } catch (const store::OpenError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 2;
  }
  // The web server on the main thread.
  web::RouteParts parts{.store = runtime.store,
                        .snmpClient = &runtime.snmpClient,
                        .deviceSync = &runtime.deviceSync,
                        .deviceTypes = &runtime.deviceTypes,
                        .homePage = &runtime.performance.homePage,
                        .todayTrafficCache = &runtime.performance.todayTrafficCache,
                        .trafficHistory = &runtime.performance.history,
                        .alarmCache = &runtime.alarmCache,
                        .notifier = &runtime.notifier,
                        .metrics = &runtime.metrics};
  return web::Start(web::ServerOptions{runtime.home}, parts);
}

}  // namespace xelb::app
