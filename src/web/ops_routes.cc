/*
 * Serves a fixed health text and a metrics page whose gauges are gathered anew for each request
 * through ReadGauges.
 */
#include "web/ops_routes.h"

namespace xelb::web {

base::MetricsGauges ReadGauges(const OpsParts& parts) {
  base::MetricsGauges gauges;
  // A missing part leaves its gauges at their initial values.
  if (parts.alarmCache) {
    fault::AlarmStatistic active = parts.alarmCache->Statistic();
    gauges.activeDeviceAlarms = active.DeviceLevel;
    gauges.activePortAlarms = active.PortLevel;
  }
  if (parts.notifier) {
    gauges.queuedMails = static_cast<int64_t>(parts.notifier->QueuedEmails());
    gauges.queuedWechatMessages = static_cast<int64_t>(parts.notifier->QueuedWechatMsgs());
  }
  return gauges;
}

void RegistOpsRoutes(const Router& root, OpsParts parts) {
  root.GetRaw("/-/healthy", [](Context& context) {
    context.response.status = 200;
    context.response.set_content("xelb is healthy.\n", "text/plain; charset=utf-8");
  });
  // `parts` is captured by value because the parameter is gone once registration returns; the copy
  // holds only pointers.
  root.GetRaw("/metrics", [parts](Context& context) {
    // Static, so the reference below stays valid and one instance serves all requests.
    static const base::Metrics kNothingCounted;
    const base::Metrics& metrics = parts.metrics ? *parts.metrics : kNothingCounted;
    context.response.status = 200;
    context.response.set_content(base::RenderPrometheusText(metrics, ReadGauges(parts)),
                                 base::kPrometheusTextContentType);
  });
}

}  // namespace xelb::web
