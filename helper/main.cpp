// RenewgateHelper: waits for the management tool to end, runs the updater
// and starts the tool again.
#include <QApplication>

#include "common/self_update_command_line_info.h"
#include "helper/self_update_helper_app.h"

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  CSelfUpdateHelperApp app;
  return app.InitInstance(CommandLineParameters(argc, argv));
}
