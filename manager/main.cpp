// VESKAManager: the resident update-management tool.
#include "manager/app/ui/kova_manager_app.h"

int main(int argc, char** argv) {
  CKOVAManagerApp app;
  return app.Run(argc, argv);
}
