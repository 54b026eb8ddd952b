// VESKAManager: the resident update-management tool.
#include "manager/app/ui/kova_manager_app.h"
#include "manager/app/ui/kova_manager_main_window.h"
#include "manager/distribution/ui/kova_manager_main_dialog.h"

int main(int argc, char** argv) {
  // Registered before Run, so that the window already has the dialog's entry function when the
  // application starts.
  CKOVAManagerMainWindow::SetMainDialogRunner(&CKOVAManagerMainDialog::Run);
  CKOVAManagerApp app;
  return app.Run(argc, argv);
}
