// The one call that the alarm registry makes towards notification: hand over an alarm whose ID
// has just become active. The server gives the registry a NotifierAlarmNotifier (the e-mail and
// Work WeChat channels); tests give it a recording one.
//
// Notify is called with the registry's lock held, so it must not wait for anything slow and
// must not call back into the registry.
#pragma once

#include "fault/notify.h"
#include "model/alarm.h"

namespace xelb::fault {

class AlarmNotifier {
 public:
  virtual ~AlarmNotifier() = default;
  // Called once for each alarm ID that becomes active, from the thread that raised it.
  virtual void Notify(const model::Alarm& alarm) = 0;
};

// Forwards to the notification channels. `notifier` must outlive this object.
class NotifierAlarmNotifier final : public AlarmNotifier {
 public:
  explicit NotifierAlarmNotifier(Notifier& notifier) : notifier_(notifier) {}
  void Notify(const model::Alarm& alarm) override { notifier_.Notify(alarm); }

 private:
  Notifier& notifier_;
};

}  // namespace xelb::fault
