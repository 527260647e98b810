// The daily traffic files: <home>/data/traffic/<YYYYMMDD>/<device IP>.csv, one per device and
// local day, an export for other tools (the system never reads them back). Each line is one
// sample, appended in polling order, no header:
//
//   <port ID>,<sample time as nanoseconds since 1970-01-01 UTC>,<in bit/s>,<out bit/s>\n
//
// e.g. "10.0.0.1:3,1580443200000000000,10000,8000". Directories are made with mode 0755 and
// files with 0644 (both before the umask).
//
// Threads: any thread; each line is appended with one write on a descriptor opened for
// appending, so lines of concurrent writers never mix.
#pragma once

#include <string>

#include "model/port.h"
#include "model/time.h"

namespace xelb::performance {

// The file of `deviceIP` for the local day of `when` (the date at `when`'s own UTC offset):
// "<home>/data/traffic/20200131/10.0.0.1.csv". Creates the day directory and its missing
// parents. Returns the empty text, creating nothing, when `deviceIP` could leave the day
// directory (empty, ".", "..", or holding "/" or a NUL), so stored text can never choose a
// path elsewhere.
std::string trafficDataFileName(const std::string& home, const model::Time& when, const std::string& deviceIP);

// Appends the line of `sample` for `portID` to the file of `deviceIP` for the day of `now` (the
// moment of writing, not the sample's time). Failures to create, open or write are ignored.
void WriteTrafficData(const std::string& home, const model::Time& now, const model::PortTraffic& sample,
                      const std::string& deviceIP, const std::string& portID);

// The line of one sample, line end included.
std::string TrafficLine(const std::string& portID, const model::PortTraffic& sample);

}  // namespace xelb::performance
