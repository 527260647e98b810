// Every run-time setting of the system, with its default. Settings are environment variables
// of the process; <home>/config/conf.ini is copied into the environment at start-up. A value
// counts as missing when the variable is unset or empty. Each service reads its settings once,
// when it starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace xelb::config {

struct SettingInfo {
  std::string_view key;
  std::optional<std::string_view> defaultValue;  // nullopt: no default (the feature stays off)
  std::string_view meaning;
};

inline constexpr std::string_view kDefaultCron = "00 */5 * * * *";

inline constexpr SettingInfo kSettings[] = {
    {"XELBHome", std::nullopt,
     "home directory (default: the directory of the program); only from the process environment"},
    {"NMSServerIPs", "127.0.0.1", "addresses of the management servers themselves, separated by \",\""},
    {"DeviceSyncConfig", std::nullopt, "schedule of device synchronisation; unset: not scheduled"},
    {"DeviceOfflineDetectServiceCron", kDefaultCron, "schedule of device offline detection"},
    {"PortStatusDetectServiceCron", kDefaultCron, "schedule of port status detection"},
    {"TrafficPollingServiceCron", kDefaultCron, "schedule of traffic polling"},
    {"RealTimePortMonitorHomePageCron", "*/30 * * * * *", "schedule of the home-page real-time port monitor"},
    {"RRDCachedAddress", std::nullopt,
     "rrdcached's address, e.g. unix:/run/rrdcached.sock: the traffic history's updates go through the daemon; "
     "unset: the files are written directly"},
    {"GrafanaBearerToken", std::nullopt,
     "token that Grafana must send as \"Authorization: Bearer <token>\" to the /grafana data source; unset: "
     "no token is asked"},
    {"RemoteWriteURL", std::nullopt,
     "receiver of the Prometheus remote-write protocol, e.g. http://prometheus:9090/api/v1/write: every polling "
     "run also sends its samples there; unset: nothing is sent"},
    {"RemoteWriteQueueSamples", "100000",
     "most traffic samples (one port's in and out rates at one reading) waiting for the remote-write receiver; "
     "when a run brings more, the oldest are dropped"},
    {"WebSessionKey", std::nullopt, "key that signs the session cookie; unset: a random key per process"},
    {"WebBehindTLS", "false",
     "true when clients reach the web server over TLS (a proxy in front): the session cookie is then Secure"},
    {"WebMaxConnections", "4096", "open web connections in total; more are closed as soon as they are accepted"},
    {"WebMaxConnectionsPerClient", "2048",
     "open web connections from one client address; more are closed as soon as they are accepted"},
    {"RootInitialPasswd", std::nullopt, "password of the root account when it is created; unset: no root account"},
    {"RootEmail", "", "e-mail address of the root account when it is created"},
    {"SnmpWalkMaxRows", "100000",
     "most rows one SNMP table walk keeps; a walk that would keep more fails (an agent that keeps answering new "
     "rows)"},
    {"SnmpWalkMaxBytes", "67108864",
     "most memory (bytes) the rows of one SNMP table walk may take; a walk that would take more fails"},
    {"DevicesInProgress", "1000",
     "devices that one scheduled service (synchronisation, offline and port status detection, traffic polling) "
     "works on at once; synchronisation takes at most 8 (one thread each)"},
    {"SnmpRequestsInFlight", "1000", "SNMP requests waiting for their reply at once, to all agents together"},
    {"SnmpRequestsInFlightPerAgent", "8", "SNMP requests waiting for their reply at once to one agent"},
    {"SmtpAllowPlainLogin", "false",
     "true: the alarm mail account may log in to an SMTP server that offers no TLS (the password in clear text); "
     "false: a login needs TLS (port 465 or STARTTLS)"},
    {"NotifyCAFile", std::nullopt,
     "extra trusted CA file (PEM) for the SMTP server and the Work WeChat API, e.g. a private CA; unset: the "
     "system's CAs only"},
    {"WechatAPIBase", std::nullopt,
     "scheme and host of the Work WeChat API, e.g. https://qyapi.weixin.qq.com; unset: alarm messages to Work "
     "WeChat are dropped"},
};

// The setting's value, or nullopt when the variable is unset or empty.
std::optional<std::string> GetSetting(std::string_view key);

// The setting's value, or its default from kSettings (empty text when it has none).
std::string GetSettingOrDefault(std::string_view key);

// The setting as a whole number of at least 1, or its default from kSettings when it is missing.
// A value that is not such a number (also one out of range) takes the default and logs
// "invalid config <key>, will use default <default>". The key must have a numeric default.
uint64_t GetCountSetting(std::string_view key);

}  // namespace xelb::config
