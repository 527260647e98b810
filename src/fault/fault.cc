#include "fault/fault.h"

namespace xelb::fault {

void Start(Notifier& notifier, AlarmCache& registry, AlarmProcessService& trapService) {
  notifier.StartNotifyService();
  registry.LoadAlarms();
  (void)trapService.Start();  // its result is not checked: the system runs on without traps
}

}  // namespace xelb::fault
