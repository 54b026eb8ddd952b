#include <QCoreApplication>

#include "cli/veskactl.h"
#include "platform/large_heap.h"

int main(int argc, char** argv) {
  platform::UseLargeHeap();  // a search lists tens of thousands of modules
  QCoreApplication app(argc, argv);
  return RunVeskactl(argc, argv);
}
