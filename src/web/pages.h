// The page routes: "/" and the 13 pages, served from <home>/web. Pages need no login.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "web/router.h"

namespace xelb::web {

inline constexpr std::array<std::string_view, 14> kPages = {
    "home.html",       "login.html",          "device-list.html",   "port-list.html",
    "alarm-list.html", "cleared-alarm-list.html", "group-list.html", "user-list.html",
    "topology.html",   "topology-bgp.html",   "topology-gis.html",  "help.html",
    "alarm_noti_settings.html", "device.html"};

// Registers GET (and HEAD) of "/<page>" for each page, and of "/" for login.html. Each request
// reads the file anew from `webDir`; a missing file gives 404.
void RegistHTMLFiles(const Router& router, const std::string& webDir);

}  // namespace xelb::web
