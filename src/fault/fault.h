// Start of fault management, in this order: the notification workers, the active alarms loaded
// into the registry (without notifying), then the trap processing service on its own thread.
// Called once, on the main thread during start-up. Raises store::OpenError when the active
// alarms cannot be read; a trap service that cannot listen is not reported.
#pragma once

#include "fault/alarm_cache.h"
#include "fault/notify.h"
#include "fault/trap_handler.h"

namespace xelb::fault {

void Start(Notifier& notifier, AlarmCache& registry, AlarmProcessService& trapService);

}  // namespace xelb::fault
