/*
 * Serves the catalogue's device types as JSON, asking the catalogue afresh on each request through
 * a captured reference.
 */
#include "web/help_api.h"

namespace xelb::web {

void RegistHelpAPI(const Router& api, const catalog::DeviceTypes& catalogue) {
  api.Get("/help/supportDeviceTypes", [&catalogue](Context&) {
    Json types = Json::object();
    types["deviceType"] = catalogue.GetSupportDeviceTypes();
    return Success(std::move(types));
  });
}

}  // namespace xelb::web
