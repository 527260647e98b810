// The login filter in front of the /api group.
#pragma once

#include "web/router.h"

namespace xelb::web {

// The filter: a request whose session holds "user" passes; so does a request whose target (as
// the client sent it) begins with "/api/user/login", so that one can log in. Any other request
// is answered 307 with Location "/login.html", logged as "access <target> need login first, will
// redirect to the login page" (the target as the request log shows it: a variant of the login
// path without its query), and reaches no handler. Debug mode changes nothing here.
Filter AuthFilter();

}  // namespace xelb::web
