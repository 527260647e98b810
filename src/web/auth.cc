#include "web/auth.h"

#include "base/log.h"

namespace xelb::web {

Filter AuthFilter() {
  return [](Context& context) {
    if (context.SessionValue("user")) return true;
    const std::string& target = context.request.target;
    if (target.starts_with("/api/user/login")) return true;
    base::Logf("access {} need login first, will redirect to the login page", target);
    context.response.status = 307;
    context.response.set_header("Location", "/login.html");
    return false;
  };
}

}  // namespace xelb::web
