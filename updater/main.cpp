// Renewgate: installs a new version of the management tool and records it.
#include <QApplication>

#include "common/self_update_command_line_info.h"
#include "platform/exit_status.h"
#include "updater/ui/self_updater_app.h"

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  CSelfUpdaterApp app;
  return platform::ExitStatusForCode(app.InitInstance(CommandLineParameters(argc, argv)));
}
