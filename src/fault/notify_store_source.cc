/*
 * Reads the two server records and the user lists from the store for the notifier. The record
 * reads share one template and take failure from the returned status, while the user list takes it
 * from an exception.
 */
#include "fault/notify_store_source.h"

namespace xelb::fault {
namespace {

// The record with ID 1, or an all-empty record when none is stored.
template <typename Record>
base::Expected<Record> readFirstRecord(const store::Store& store) {
  Record where;
  where.ID = 1;
  Record record;
  if (store::Status read = store.GetObjWhere(record, where); !read) return base::Fail(read.error().text);
  return record;
}

}  // namespace

base::Expected<model::MailServer> StoreNotifySource::ReadMailServer() {
  return readFirstRecord<model::MailServer>(store_);
}

base::Expected<model::WechatServer> StoreNotifySource::ReadWechatServer() {
  return readFirstRecord<model::WechatServer>(store_);
}

base::Expected<std::vector<std::string>> StoreNotifySource::ReadNotiUsers(int64_t service) {
  // Only store::OpenError becomes an error value; other exceptions pass through to the caller.
  try {
    return store_.getNotiUsers(service);
  } catch (const store::OpenError& error) {
    return base::Fail(error.what());
  }
}

}  // namespace xelb::fault
