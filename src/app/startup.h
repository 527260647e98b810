// The `start` command: the start-up sequence, one step after the other on the main thread.
#pragma once

#include "app/runtime.h"

namespace xelb::app {

// Runs every start-up step in order and then serves until the process is ended by a signal.
// Returns only on failure: 2 when the store cannot be opened during start-up, 1 when the web
// server cannot listen.
int RunStart(Runtime& runtime);

}  // namespace xelb::app
