// The floor of an SNMP exchange sequence: the very requests a piece of the system sends,
// encoded once beforehand and sent one after another on one socket, waiting only for each
// reply (no decoding, no tables, no store). What is left is the agent's and the kernel's share,
// the least any client could take for the same work.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "snmp/ber.h"
#include "snmp/session.h"
#include "snmp/walk.h"

namespace xelb::bench {

using Datagram = std::vector<uint8_t>;

inline Datagram encodeRequest(snmp::PduType type, const std::string& community, const std::vector<std::string>& oids,
                              int32_t id) {
  snmp::Message request;
  request.community = community;
  request.pduType = type;
  request.requestId = id;
  if (type == snmp::PduType::GetBulkRequest) {
    request.errorStatus = snmp::kNonRepeaters;
    request.errorIndex = snmp::kMaxRepetitions;
  }
  for (const std::string& oid : oids) request.variables.push_back(snmp::NullVariable(oid));
  return snmp::EncodeMessage(request).value();
}

// The GetBulk requests of a column walk of `columns` that found `table`: each column, then the
// last row of every full reply.
inline void appendWalk(std::vector<Datagram>& out, const std::string& community, const std::vector<std::string>& columns,
                       const snmp::TableResult& table) {
  std::vector<std::string> rows;
  for (const auto& [index, row] : table) rows.push_back(index);
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return snmp::CompareOids(a, b) < 0; });
  for (const std::string& column : columns) {
    out.push_back(encodeRequest(snmp::PduType::GetBulkRequest, community, {column}, 1000 + int32_t(out.size())));
    for (size_t taken = snmp::kMaxRepetitions; taken <= rows.size(); taken += snmp::kMaxRepetitions) {
      out.push_back(encodeRequest(snmp::PduType::GetBulkRequest, community, {column + "." + rows[taken - 1]},
                                  1000 + int32_t(out.size())));
    }
  }
}

// Sends each request to the IPv4 agent and waits for one reply to it; false on a lost reply.
inline bool sendEach(const std::string& ip, uint16_t port, const std::vector<Datagram>& requests) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in agent{};
  agent.sin_family = AF_INET;
  agent.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &agent.sin_addr);
  bool complete = ::connect(fd, reinterpret_cast<sockaddr*>(&agent), sizeof agent) == 0;
  std::vector<uint8_t> buffer(65536);
  for (size_t i = 0; complete && i < requests.size(); ++i) {
    (void)::send(fd, requests[i].data(), requests[i].size(), 0);
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    complete = ::poll(&ready, 1, 2000) > 0 && ::recv(fd, buffer.data(), buffer.size(), 0) > 0;
  }
  ::close(fd);
  return complete;
}

}  // namespace xelb::bench
