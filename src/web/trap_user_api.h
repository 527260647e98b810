// The trap user routes under /api/trapUser: the SNMPv3 users whose traps and informs the trap
// port accepts. The table keeps the keys made from the pass phrases, never the phrases; every
// reply shows "authPass" and "privPass" empty. Changes count for the next datagram (the trap
// port reads the table for each one).
#pragma once

#include "store/store.h"
#include "web/router.h"

namespace xelb::web {

// Registers on the given (/api) group:
//   GET  /trapUser/all                                every trap user
//   POST /trapUser/add     user, authProto, authPass, privProto, privPass, engineId
//                                                     code 1 with the reason for bad fields or a
//                                                     user that exists
//   POST /trapUser/update  the same fields            an absent field keeps the stored value; an
//                                                     empty pass phrase keeps the stored key
//                                                     (unless the auth protocol changes);
//                                                     code 1 for an unknown user
//   POST /trapUser/remove  user
// The three POST routes answer code 3 (kNoPermission) to anybody but an Admin. The store must
// outlive the server.
void RegistTrapUserAPI(const Router& api, const store::Store& store);

}  // namespace xelb::web
