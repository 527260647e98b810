// The identifier of a cleared alarm: the alarm ID, "_" and the clear time as text, where the
// text also carries the time elapsed since the process started, so that clearing the same alarm
// twice in one run never gives the same ID.
//
//   2020-01-23 01:23:23.5 +0800 CST m=+12.000345678
//
// date and time of day (fraction up to nine digits, trailing zeros dropped, no point when
// zero), the zone offset as sign and four digits, the zone's abbreviation (the four-digit offset
// again when the zone has none, or when the time's offset is not the host's at that instant),
// then "m=+", whole seconds since the process started, "." and the nanoseconds as nine digits.
//
// Pure apart from reading the host's zone rules; safe from any thread.
#pragma once

#include <chrono>
#include <string>

#include "model/time.h"

namespace xelb::fault {

// The clear-time text of `when`, with `sinceStart` as the elapsed part.
std::string ClearTimeText(const model::Time& when, std::chrono::nanoseconds sinceStart);

// The elapsed time since this process started (since static initialisation, in fact).
std::chrono::nanoseconds SinceProcessStart();

// alarmID + "_" + ClearTimeText(clearTime, SinceProcessStart()).
std::string ClearedAlarmID(const std::string& alarmID, const model::Time& clearTime);

}  // namespace xelb::fault
