#include "app/main.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <iostream>

#include "app/home.h"
#include "app/runtime.h"
#include "app/startup.h"
#include "app/user_config.h"
#include "base/log.h"

namespace xelb::app {
namespace {

struct CommandLine {
  std::string rootConfig, startConfig, helpConfig;
  bool rootDebug = false, startDebug = false, helpDebug = false, toggle = false;
  std::string helpTopic;
};

// --config and -d/--debug belong to every command; CLI11 has no inherited options, so each
// command declares them.
void addCommonFlags(CLI::App& command, std::string& config, bool& debug) {
  command.add_option("--config", config, "config file (default is $HOME/.xelb.yaml)");
  command.add_flag("-d,--debug", debug, "start with debug model");
}

std::string rootHelp(CLI::App& app) {
  return app.get_formatter()->make_help(&app, "xelb", CLI::AppFormatMode::Normal);
}

// `xelb help [command]`: the named command's help, or the root's for none or an unknown name.
int printHelp(CLI::App& root, const std::string& topic) {
  if (!topic.empty()) {
    for (CLI::App* command : root.get_subcommands({})) {
      if (command->get_name() == topic) {
        std::cout << command->help();
        return 0;
      }
    }
    std::cout << "Unknown help topic [`" << topic << "`]\n";
  }
  std::cout << rootHelp(root);
  return 0;
}

}  // namespace

int Main(int argc, char** argv) {
  Runtime runtime;
  runtime.home = ResolveHome(argc > 0 ? argv[0] : "", std::getenv("XELBHome"));
  base::Logf("XELBHome with : {}", runtime.home);

  CommandLine line;
  CLI::App root("xelb system with FCAPS and auto to more", "xelb");
  root.failure_message(CLI::FailureMessage::help);
  root.require_subcommand(0, 1);
  // --toggle belongs to the root alone, and is refused together with `start`.
  addCommonFlags(root, line.rootConfig, line.rootDebug);
  CLI::Option* toggle = root.add_flag("-t,--toggle", line.toggle, "Help message for toggle");

  CLI::App* start = root.add_subcommand("start", "Start service");
  addCommonFlags(*start, line.startConfig, line.startDebug);
  start->excludes(toggle);

  // The flags are accepted here as on the root, and change nothing: help is printed all the same.
  CLI::App* help = root.add_subcommand("help", "Help about any command");
  help->add_option("command", line.helpTopic, "the command to explain");
  addCommonFlags(*help, line.helpConfig, line.helpDebug);

  try {
    root.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    int status = root.exit(error);  // prints the help, or the error with the usage
    if (status == static_cast<int>(CLI::ExitCodes::Success)) return 0;
    std::cout << error.what() << std::endl;
    return 1;
  }

  if (help->parsed()) return printHelp(root, line.helpTopic);
  if (!start->parsed()) {
    std::cout << rootHelp(root);
    return 0;
  }

  runtime.debugModel = line.rootDebug || line.startDebug;
  if (!LoadUserConfig(line.startConfig.empty() ? line.rootConfig : line.startConfig)) return 1;
  return RunStart(runtime);
}

}  // namespace xelb::app
