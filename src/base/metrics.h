// The operational counters of one server, read by the metrics route in the Prometheus text
// format. One Metrics object is owned by the runtime; subsystems get a pointer to it (nullptr
// where nobody counts, as in most unit tests) and bump a counter with one call.
//
// Counts only: no counter carries an address, a name or a secret, so the metrics page may be
// read without a login.
//
// Threads: every member may be touched from any thread at any time. Counters are relaxed
// atomics: an increment costs one uncontended atomic add, cheap enough for the trap loop and
// every SNMP request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace xelb::base {

class Counter {
 public:
  void Inc(uint64_t by = 1) { value_.fetch_add(by, std::memory_order_relaxed); }
  uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

// A value that goes up and down, set by its one owner.
class Gauge {
 public:
  void Set(int64_t value) { value_.store(value, std::memory_order_relaxed); }
  int64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> value_{0};
};

// The runs of one scheduled service and how long the last finished run took. A run that starts
// one thread per device lasts until the last of those threads ends (see StartRun).
class RunStats {
 public:
  Counter runs;
  // Nanoseconds of the last finished run; -1 before any run has finished.
  int64_t LastDurationNanos() const { return lastNanos_.load(std::memory_order_relaxed); }
  void Finished(std::chrono::nanoseconds took) { lastNanos_.store(took.count(), std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> lastNanos_{-1};
};

// A channel of notification (e-mail, Work WeChat): messages handed to the server and refused or
// lost on the way.
struct ChannelStats {
  Counter sent;
  Counter failed;
};

// The remote write of traffic samples to a time-series engine. A sample is one port's in and
// out rates at one reading (two samples of the protocol's series).
struct RemoteWriteStats {
  Counter samplesSent;         // accepted by the receiver
  Counter samplesQueueFull;    // dropped, oldest first, because the queue was full
  Counter samplesRejected;     // dropped because the receiver refused them (4xx other than 429)
  Counter failedAttempts;      // requests that were not accepted (network error or any non-2xx)
  Gauge queueLength;           // samples waiting, the batch being sent included
};

struct Metrics {
  // The trap port: datagrams read, those that did not decode, traps with a trap OID the system
  // does not handle, and traps from an address that is no device of the inventory.
  Counter trapsReceived;
  Counter trapsMalformed;
  Counter trapsUnknownOid;
  Counter trapsUnknownSender;
  // SNMPv3 datagrams on the trap port that were dropped, by reason (see snmp/trap_security.h).
  struct TrapsV3Dropped {
    Counter unauthenticated;
    Counter unknownUser;
    Counter unknownEngine;
    Counter wrongDigest;
    Counter decryptionError;
    Counter notInTimeWindow;
    Counter unexpectedPdu;
  } trapsV3Dropped;

  // The alarm registry: alarm IDs that became active, active alarms that were cleared.
  Counter alarmsRaised;
  Counter alarmsCleared;

  // SNMP requests to agents (one per request, whatever its retries), those that no attempt got
  // an answer for, and those that failed otherwise (no socket, an agent's error status).
  Counter snmpRequests;
  Counter snmpTimeouts;
  Counter snmpErrors;

  // The scheduled services.
  RunStats deviceSync;
  RunStats offlineDetection;
  RunStats portStatusDetection;
  RunStats trafficPolling;

  ChannelStats mail;
  ChannelStats wechat;

  RemoteWriteStats remoteWrite;

  // HTTP replies by status class: index 1 for 1xx ... 5 for 5xx; 0 for anything else.
  Counter httpReplies[6];
  void CountHttpReply(int status) { httpReplies[status >= 100 && status < 600 ? status / 100 : 0].Inc(); }
};

// One run of a scheduled service: counts the run now and records its duration when the last copy
// of the returned handle is gone, so that a run which hands a copy to each device thread lasts
// until the last device is done. Returns an empty handle (and counts nothing) when `metrics` is
// nullptr.
using RunHandle = std::shared_ptr<const void>;
RunHandle StartRun(Metrics* metrics, RunStats Metrics::*service);

// The values that are not counters but read when the metrics page is asked for.
struct MetricsGauges {
  int64_t activeDeviceAlarms = 0;
  int64_t activePortAlarms = 0;
  int64_t queuedMails = 0;
  int64_t queuedWechatMessages = 0;
};

// The metrics as Prometheus text exposition format 0.0.4: a # HELP and a # TYPE line for every
// metric family, then its samples, each line ended by "\n".
std::string RenderPrometheusText(const Metrics& metrics, const MetricsGauges& gauges);

// The content type of that text.
inline constexpr const char* kPrometheusTextContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace xelb::base
