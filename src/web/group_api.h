// The group routes under /api/group: list, create, remove and search device groups (type 1) and
// port groups (type 2). A group's ID is its name, "_" and its type in decimal.
//
// Every route answers status 200 with the Result envelope. Store operations that cannot open the
// database raise store::OpenError (status 500), except the insert of add, which answers code 1.
#pragma once

#include "store/store.h"
#include "web/router.h"

namespace xelb::web {

// Registers, in this order, on the given (/api) group; `type` reads as 0 unless it is a decimal
// integer within 64 bits:
//   GET  /group/all                             every group
//   POST /group/add             name, type      the group as sent; an ID already stored keeps
//                                               the stored group
//   POST /group/remove          id              code 1 "受保护资源" for the two built-in groups;
//                                               an empty or unknown id deletes nothing
//   GET  /group/allDeviceGroup                  groups of type 1
//   GET  /group/allPortGroup                    groups of type 2
//   POST /group/search          type, namePattern
//                                               groups whose name contains the pattern, of the
//                                               type unless it is 0
// The store must outlive the server.
void RegistGroupAPI(const Router& api, const store::Store& store);

}  // namespace xelb::web
