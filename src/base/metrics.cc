/*
 * Turns the live counters into one text page and times the runs of the scheduled services.
 * RenderPrometheusText passes a single Exposition through the render functions, which append their
 * families in a fixed order, and then takes the text out. StartRun works apart from that: it
 * counts a run at its start, and the handle it returns stores the duration that renderServices
 * reads later. Counters are loaded one after another without a lock, so a page is no snapshot of a
 * single instant.
 */
#include "base/metrics.h"

#include <fmt/format.h>

#include <initializer_list>
#include <string_view>
#include <utility>

namespace xelb::base {
namespace {

// Appends to one growing buffer and checks nothing: the caller must write a family's header first
// and all of its samples directly after it, because the format wants the lines of one metric in
// one group.
class Exposition {
 public:
  // Starts a metric family: its help text and type ("counter" or "gauge").
  void Family(std::string_view name, std::string_view help, std::string_view type) {
    // The help text goes out as given, so it must hold no line feed or backslash, which the format
    // would need escaped.
    fmt::format_to(std::back_inserter(text_), "# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
  }
  template <typename Value>
  void Sample(std::string_view name, Value value) {
    fmt::format_to(std::back_inserter(text_), "{} {}\n", name, value);
  }
  // Label values are fixed words of this file, never outside text, so they need no escaping.
  template <typename Value>
  void Sample(std::string_view name, std::string_view label, std::string_view labelValue, Value value) {
    // Doubled braces print as literal ones, giving for example
    // xelb_service_runs_total{service="device_sync"} 3.
    fmt::format_to(std::back_inserter(text_), "{}{{{}=\"{}\"}} {}\n", name, label, labelValue, value);
  }
  // For a family with exactly one sample and no label; labelled families call Family once and then
  // Sample for each label value.
  void CounterFamily(std::string_view name, std::string_view help, const Counter& counter) {
    Family(name, help, "counter");
    Sample(name, counter.Value());
  }
  // Moves the buffer out instead of copying it, so it has to be the last call on the object.
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

// Pairs a label value with a pointer to member, so the table is a compile-time constant that fits
// any Metrics object. An entry added to kServices shows up in both service families.
struct NamedService {
  std::string_view name;
  RunStats Metrics::*stats;
};
constexpr NamedService kServices[] = {
    {"device_sync", &Metrics::deviceSync},
    {"offline_detection", &Metrics::offlineDetection},
    {"port_status_detection", &Metrics::portStatusDetection},
    {"traffic_polling", &Metrics::trafficPolling},
};

struct NamedChannel {
  std::string_view name;
  ChannelStats Metrics::*stats;
};
constexpr NamedChannel kChannels[] = {{"mail", &Metrics::mail}, {"wechat", &Metrics::wechat}};

void renderTraps(Exposition& out, const Metrics& metrics) {
  out.CounterFamily("xelb_traps_received_total", "Datagrams read on the trap port.", metrics.trapsReceived);
  out.CounterFamily("xelb_traps_malformed_total", "Datagrams on the trap port that are no SNMP message and were dropped.",
                    metrics.trapsMalformed);
  out.CounterFamily("xelb_traps_unknown_oid_total", "Traps whose trap OID the server does not handle.",
                    metrics.trapsUnknownOid);
  out.CounterFamily("xelb_traps_unknown_sender_total", "Traps from an address that is no device of the inventory.",
                    metrics.trapsUnknownSender);
  const Metrics::TrapsV3Dropped& dropped = metrics.trapsV3Dropped;
  // Holds pointers because a Counter contains an atomic and cannot be copied into the table.
  const std::pair<std::string_view, const Counter*> reasons[] = {
      {"unauthenticated", &dropped.unauthenticated},   {"unknown_user", &dropped.unknownUser},
      {"unknown_engine", &dropped.unknownEngine},       {"wrong_digest", &dropped.wrongDigest},
      {"decryption_error", &dropped.decryptionError},   {"not_in_time_window", &dropped.notInTimeWindow},
      {"unexpected_pdu", &dropped.unexpectedPdu},
  };
  out.Family("xelb_traps_v3_dropped_total",
             "SNMPv3 datagrams on the trap port dropped by the security model, by reason.", "counter");
  for (const auto& [reason, counter] : reasons) out.Sample("xelb_traps_v3_dropped_total", "reason", reason, counter->Value());
}

// The active counts come from the caller's gauges, read for this page, while raised and cleared
// are running totals kept in the metrics.
void renderAlarms(Exposition& out, const Metrics& metrics, const MetricsGauges& gauges) {
  out.Family("xelb_alarms_active", "Active alarms by level (device or port).", "gauge");
  out.Sample("xelb_alarms_active", "level", "device", gauges.activeDeviceAlarms);
  out.Sample("xelb_alarms_active", "level", "port", gauges.activePortAlarms);
  out.CounterFamily("xelb_alarms_raised_total", "Alarms that became active.", metrics.alarmsRaised);
  out.CounterFamily("xelb_alarms_cleared_total", "Active alarms that were cleared.", metrics.alarmsCleared);
}

void renderSnmp(Exposition& out, const Metrics& metrics) {
  out.CounterFamily("xelb_snmp_requests_total", "SNMP requests sent to agents, retries not counted.",
                    metrics.snmpRequests);
  out.CounterFamily("xelb_snmp_timeouts_total", "SNMP requests that no attempt got an answer for.",
                    metrics.snmpTimeouts);
  out.CounterFamily("xelb_snmp_errors_total", "SNMP requests that failed otherwise (no socket, an agent's error).",
                    metrics.snmpErrors);
}

void renderServices(Exposition& out, const Metrics& metrics) {
  out.Family("xelb_service_runs_total", "Runs of the scheduled services.", "counter");
  for (const NamedService& service : kServices) {
    out.Sample("xelb_service_runs_total", "service", service.name, (metrics.*service.stats).runs.Value());
  }
  out.Family("xelb_service_last_run_duration_seconds",
             "Duration of the last finished run of a scheduled service, its device threads included.", "gauge");
  for (const NamedService& service : kServices) {
    // Loaded once into a local, so the value tested is the value printed even when a run finishes
    // in between.
    int64_t nanos = (metrics.*service.stats).LastDurationNanos();
    if (nanos < 0) continue;  // no run has finished yet
    // The format's base unit is seconds: 1500000000 ns is written as 1.5.
    out.Sample("xelb_service_last_run_duration_seconds", "service", service.name, static_cast<double>(nanos) / 1e9);
  }
}

void renderNotification(Exposition& out, const Metrics& metrics, const MetricsGauges& gauges) {
  out.Family("xelb_notification_queue_length", "Messages waiting in a notification queue.", "gauge");
  out.Sample("xelb_notification_queue_length", "channel", "mail", gauges.queuedMails);
  out.Sample("xelb_notification_queue_length", "channel", "wechat", gauges.queuedWechatMessages);
  out.Family("xelb_notifications_sent_total", "Notification messages accepted by the mail server or Work WeChat.",
             "counter");
  for (const NamedChannel& channel : kChannels) {
    out.Sample("xelb_notifications_sent_total", "channel", channel.name, (metrics.*channel.stats).sent.Value());
  }
  out.Family("xelb_notifications_failed_total", "Notification messages that could not be sent.", "counter");
  for (const NamedChannel& channel : kChannels) {
    out.Sample("xelb_notifications_failed_total", "channel", channel.name, (metrics.*channel.stats).failed.Value());
  }
}

// Needs no MetricsGauges: the queue length is a Gauge stored beside the counters and kept current
// by its owner.
void renderRemoteWrite(Exposition& out, const RemoteWriteStats& stats) {
  out.Family("xelb_remote_write_queue_length",
             "Traffic samples (one port's in and out rates) waiting to be sent by remote write.", "gauge");
  out.Sample("xelb_remote_write_queue_length", stats.queueLength.Value());
  out.CounterFamily("xelb_remote_write_samples_sent_total",
                    "Traffic samples (one port's in and out rates) accepted by the remote-write receiver.",
                    stats.samplesSent);
  out.Family("xelb_remote_write_samples_dropped_total",
             "Traffic samples dropped by remote write: the oldest of a full queue, or refused by the receiver.",
             "counter");
  out.Sample("xelb_remote_write_samples_dropped_total", "reason", "queue_full", stats.samplesQueueFull.Value());
  out.Sample("xelb_remote_write_samples_dropped_total", "reason", "rejected", stats.samplesRejected.Value());
  out.CounterFamily("xelb_remote_write_failed_attempts_total",
                    "Remote-write requests that the receiver did not accept (network errors and non-2xx replies).",
                    stats.failedAttempts);
}

void renderHttp(Exposition& out, const Metrics& metrics) {
  constexpr std::string_view kClasses[] = {"other", "1xx", "2xx", "3xx", "4xx", "5xx"};
  out.Family("xelb_http_responses_total", "HTTP replies by status class.", "counter");
  // Names and counters share their index: a 404 was counted under 404 / 100 = 4, which is "4xx"
  // here. Starting at 1 limits the samples to the five real classes.
  for (size_t i = 1; i < std::size(kClasses); ++i) {
    out.Sample("xelb_http_responses_total", "code", kClasses[i], metrics.httpReplies[i].Value());
  }
}

// Records the run's duration when the last holder lets go of the handle.
class RunTimer {
 public:
  // The steady clock keeps the duration right when the system time is changed during a run.
  explicit RunTimer(RunStats& stats) : stats_(stats), started_(std::chrono::steady_clock::now()) {}
  // Runs on whichever thread drops the last copy of the handle. When runs of one service overlap,
  // the one that finishes last leaves its duration.
  ~RunTimer() { stats_.Finished(std::chrono::steady_clock::now() - started_); }

 private:
  // A reference into the Metrics object, which must therefore outlive every copy of the handle.
  RunStats& stats_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace

// The run is counted before it has finished, so the total includes runs in progress. The caller
// must hold the handle for as long as the work lasts: dropping the result at once would record a
// duration near zero.
RunHandle StartRun(Metrics* metrics, RunStats Metrics::*service) {
  if (metrics == nullptr) return nullptr;
  RunStats& stats = metrics->*service;
  stats.runs.Inc();
  // The shared pointer remembers how to destroy a RunTimer although its type is const void, so the
  // destructor still records the time. Copies of the handle share this one timer, which records
  // once.
  return std::make_shared<const RunTimer>(stats);
}

std::string RenderPrometheusText(const Metrics& metrics, const MetricsGauges& gauges) {
  Exposition out;
  renderTraps(out, metrics);
  renderAlarms(out, metrics, gauges);
  renderSnmp(out, metrics);
  renderServices(out, metrics);
  renderNotification(out, metrics, gauges);
  renderRemoteWrite(out, metrics.remoteWrite);
  renderHttp(out, metrics);
  return out.Take();
}

}  // namespace xelb::base
