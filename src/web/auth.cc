#include "web/auth.h"

#include "base/log.h"
#include "web/request_log.h"

namespace xelb::web {

Filter AuthFilter() {
  return [](Context& context) {
    if (context.SessionValue("user")) return true;
    const std::string& target = context.request.target;
    if (target.starts_with("/api/user/login")) return true;
    // A variant of the login path that the check above does not admit still carries its query
    // (the password) only as far as this line: it is logged the way the request log shows it.
    base::Logf("access {} need login first, will redirect to the login page", LoggedRawTarget(target));
    context.response.status = 307;
    context.response.set_header("Location", "/login.html");
    return false;
  };
}

}  // namespace xelb::web
