// The notification routes of the /api group: the notified users of each channel, the SMTP
// account, the Work WeChat application, and test messages for both channels.
//
//   GET  /alarm/noti/users                                     every AlarmNotiUser
//   POST /alarm/noti/addUser          id, service              the user as stored; an empty id
//                                                              or one already registered for
//                                                              the service is refused
//   POST /alarm/noti/deleteUser       id [, service]           the id's registration for the
//                                                              service, or for every service
//   GET  /alarm/noti/emailServer                               MailServer 1, password hidden
//   POST /alarm/noti/setEmail         smtp, port, email, password      (empty password: keep)
//   POST /alarm/noti/sendTestEmail    smtp, port, email, password, to  (empty password: stored)
//   GET  /alarm/noti/wechatServer                              WechatServer 1, secret hidden
//   POST /alarm/noti/setWechatServer  corpid, corpsecret, agentid      (empty secret: keep)
//   POST /alarm/noti/sendTestWechat   corpid, corpsecret, agentid, to  (empty secret: stored)
//
// addUser, deleteUser, the two settings and the two test routes change or use the channels'
// secrets: they are for Admins only; anybody else gets code 3 (as the user routes) and nothing
// changes or is sent. A test message borrows the stored password (or secret) only for the
// stored server: the same host, port and account (the same corp ID for Work WeChat); for any
// other it is sent without, so a test cannot hand the stored secret to a server of its caller's
// choosing.
//
// Saving settings sets the channel's restart flag after the save succeeded, so the worker takes
// them before its next message. `store` and `notifier` must outlive the server.
#pragma once

#include "fault/notify.h"
#include "store/store.h"
#include "web/router.h"

namespace xelb::web {

void RegistNotiAPI(const Router& api, const store::Store& store, fault::Notifier& notifier);

}  // namespace xelb::web
