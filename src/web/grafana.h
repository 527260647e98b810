// The Grafana JSON data source under /grafana, outside the login filter. Its answers are fixed:
// a connection test, the metric names "Counters" and "port", and a one-row table for every query.
// Bodies are bare JSON, without the API envelope; request bodies are never read.
#pragma once

#include "web/router.h"

namespace xelb::web {

// GET / (the connection test), POST /search and POST /query on the given (/grafana) group.
void RegisterGrafanaJsonSupport(const Router& grafana);

}  // namespace xelb::web
