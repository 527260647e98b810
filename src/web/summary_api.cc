/*
 * Answers the home page's requests by reading the management server's own SNMP agent, the
 * home-page port monitor, the traffic cache or the store, and wrapping the outcome as JSON in a
 * Result. The handlers keep no state of their own: the register functions bind them to objects
 * owned elsewhere, and each request reads those afresh. Only the processor route turns a failed
 * read into an error code; the storage and traffic routes answer success without data.
 */
#include "web/summary_api.h"

#include <algorithm>

namespace xelb::web {
namespace {

const snmp::SNMPParam kServerAgent{"public", "", ""};

// The first management-server address, or "" when the list is empty.
std::string serverIPOf(const store::Store& store) {
  const auto& ips = store.Tables().NMSServerIPs;
  return ips.empty() ? "" : ips.front();
}

}  // namespace

Result serverCPUMemLoad(snmp::Client& client, const std::string& serverIP) {
  auto loads = client.GetHrProcessorLoad(serverIP, kServerAgent);
  if (!loads) return Failure(1, loads.error().text);
  int64_t sum = 0;
  int64_t max = 0;
  for (const snmp::HrProcessorLoad& load : *loads) {
    sum += load.Load;
    max = std::max(max, load.Load);
  }
  // Signed like the sum, so the division below stays in int64_t.
  const int64_t counter = static_cast<int64_t>(loads->size());
  Json data = Json::object();
  // Integer division drops the fraction: loads 10, 20 and 25 give sum 55, counter 3, avg 18 and
  // max 25. The test for 0 keeps an empty table from dividing by zero.
  data["avg"] = counter == 0 ? 0 : sum / counter;
  data["counter"] = counter;
  data["max"] = max;
  return Success(std::move(data));
}

Result serverStorageLoad(snmp::Client& client, const std::string& serverIP) {
  auto storages = client.GetWinStorage(serverIP, kServerAgent);
  if (!storages) return Success();
  return Success(model::ToJson(*storages));
}

Result homePagePortTrafficLast(performance::HomePagePortMonitor& homePage) {
  auto last = homePage.GetRTHomePagePortDataLast();
  if (!last) return Success();
  return Success(model::ToJson(*last));
}

Result homePagePortTraffic(const performance::HomePagePortMonitor& homePage, const store::Store& store) {
  // Looked up once, so that both names below belong to the same port.
  const auto portMonitor = store.Tables().DefaultRTPMHomePage();
  Json data = Json::object();
  data["data"] = model::ToJson(homePage.HomePagePortData());
  data["deviceName"] = portMonitor ? portMonitor->DeviceName : "";
  data["portName"] = portMonitor ? portMonitor->PortName : "";
  return Success(std::move(data));
}

Result portTraffic(const performance::TodayTrafficCache& cache, const std::string& id, const std::string& peroid) {
  if (peroid != "D" && peroid != "d") return Success();
  auto entry = cache.Get(id);
  if (!entry) return Success();
  return Success(performance::ToJson(*entry));
}

void RegistSummaryAPI(const Router& api, const store::Store& store, snmp::Client& client,
                      performance::HomePagePortMonitor& homePage) {
  Router summary = api.Group("/summary");
  // The address is looked up inside the handler, at request time and not at registration. The
  // captures refer to the caller's objects, not to this function's frame, so they stay valid after
  // it returns.
  summary.Get("/serverCPUMemLoad", [&](Context&) { return serverCPUMemLoad(client, serverIPOf(store)); });
  summary.Get("/serverStorageLoad", [&](Context&) { return serverStorageLoad(client, serverIPOf(store)); });
  summary.Get("/serverInfo", [&](Context&) {
    model::Device device;
    store.GetDevice(serverIPOf(store), device);
    return Success(model::ToJson(device));
  });
  summary.Get("/homePagePortTrafficLast", [&](Context&) { return homePagePortTrafficLast(homePage); });
  summary.Get("/homePagePortTraffic", [&](Context&) { return homePagePortTraffic(homePage, store); });
}

void RegistPortTrafficAPI(const Router& api, const performance::TodayTrafficCache& cache) {
  api.Get("/port/traffic", [&](Context& context) {
    return portTraffic(cache, context.Query("id"), context.Query("peroid"));
  });
}

}  // namespace xelb::web
