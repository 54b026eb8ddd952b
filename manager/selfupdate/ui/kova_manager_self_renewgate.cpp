/*
 * Puts the self-update's steps on screen as modal dialogs and message boxes and turns their
 * outcome into kSelfRenewgate codes for the base class. The owner window kept by the base class
 * and the observer kept here are set together in SetOwnerWindow, so call it before work that needs
 * getObserver.
 */
#include "manager/selfupdate/ui/kova_manager_self_renewgate.h"

#include "manager/net/ui/untrusted_file_dialog.h"
#include "manager/net/ui/window_worker_observer.h"
#include "manager/res/resource.h"
#include "manager/res/ui/show_message_box.h"
#include "manager/selfupdate/ui/confirm_update_self_dialog.h"
#include "manager/selfupdate/ui/download_self_update_module_dialog.h"

CKOVAManagerSelfRenewgate::CKOVAManagerSelfRenewgate() = default;

CKOVAManagerSelfRenewgate::~CKOVAManagerSelfRenewgate() = default;

void CKOVAManagerSelfRenewgate::SetOwnerWindow(HWND window) {
  CSelfRenewgate::SetOwnerWindow(window);
  // The old observer goes first, so a null window leaves none and getObserver returns null.
  m_ownerObserver.reset();
  if (window) m_ownerObserver = std::make_unique<CWindowWorkerObserver>(window);
}

CWorkerObserver* CKOVAManagerSelfRenewgate::getObserver() { return m_ownerObserver.get(); }

int CKOVAManagerSelfRenewgate::ShowMessage(UINT stringId) {
  return ShowMessageBox(stringId, GetOwnerWindow(), MB_ICONINFORMATION);
}

void CKOVAManagerSelfRenewgate::showSignatureFailed() { ShowSignatureFailedDialog(0); }

int CKOVAManagerSelfRenewgate::confirmUpdateSelf(const CUpdateInfoElement& element) {
  CConfirmUpdateSelfDialog dialog;
  dialog.SetElement(element);
  return dialog.DoModal() == IDOK ? kSelfRenewgateYes : kSelfRenewgateNo;
}

int CKOVAManagerSelfRenewgate::downloadUpdateModule(const CUpdateInfoElement& element, std::wstring* outPath) {
  if (!outPath) return kSelfRenewgateNo;
  CDownloadSelfUpdateModuleDialog dialog;
  dialog.SetElement(element);
  if (dialog.DoModal() == IDOK) {
    dialog.GetDownloadedPath(*outPath);
    return kSelfRenewgateYes;
  }
  // A nonzero id names a specific failure, reported as kSelfRenewgateShown. Id 0 falls through to
  // the general message and kSelfRenewgateNo.
  if (const UINT id = dialog.GetErrorMessageId(); id != 0) {
    ShowMessage(id);
    return kSelfRenewgateShown;
  }
  ShowMessage(IDS_UPDATEMODULE_DOWNLOAD_FAILED);
  return kSelfRenewgateNo;
}
