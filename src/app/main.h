// The program's entry: home directory, command line, and dispatch to `start` or help.
#pragma once

namespace xelb::app {

// Runs the command line given; returns the process exit status. For `start` it returns only
// when start-up fails (the web server's loop holds the main thread otherwise).
int Main(int argc, char** argv);

}  // namespace xelb::app
