#include <QCoreApplication>

#include "cli/veskactl.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return RunVeskactl(argc, argv);
}
