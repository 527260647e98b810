// The store as the source of notification settings and users: the records with ID 1 of
// mail_servers and wechat_servers, and the alarm_noti_users of a service.
//
// Every read opens the database for that read only (see store::Store). A database that cannot
// be opened is returned as an error, never raised: notification reads run on its own workers
// and inside the registry's operations, where a raised error would end the process or the
// alarm's raise; the caller drops the message at hand instead (and logs where it says so).
//
// Thread safety: as store::Store, any thread.
#pragma once

#include "fault/notify.h"
#include "store/store.h"

namespace xelb::fault {

class StoreNotifySource final : public NotifySettingsSource {
 public:
  // `store` must outlive this object.
  explicit StoreNotifySource(const store::Store& store) : store_(store) {}

  base::Expected<model::MailServer> ReadMailServer() override;
  base::Expected<model::WechatServer> ReadWechatServer() override;
  base::Expected<std::vector<std::string>> ReadNotiUsers(int64_t service) override;

 private:
  const store::Store& store_;
};

}  // namespace xelb::fault
