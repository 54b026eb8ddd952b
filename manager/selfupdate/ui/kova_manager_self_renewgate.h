// CKOVAManagerSelfRenewgate: the self-update as the tool's windows run it:
// dialog 131 asks, dialog 132 downloads, messages are message boxes owned by
// the owner window, and the downloads' questions (the proxy account) are
// asked in dialogs owned by the owner window.
#pragma once

#include <memory>

#include "manager/selfupdate/self_renewgate.h"

class CWindowWorkerObserver;

class CKOVAManagerSelfRenewgate : public CSelfRenewgate {
 public:
  CKOVAManagerSelfRenewgate();
  ~CKOVAManagerSelfRenewgate() override;

  void SetOwnerWindow(HWND window) override;
  int ShowMessage(UINT stringId) override;
  int confirmUpdateSelf(const CUpdateInfoElement& element) override;
  int downloadUpdateModule(const CUpdateInfoElement& element, std::wstring* outPath) override;
  CWorkerObserver* getObserver() override;

 protected:
  void showSignatureFailed() override;

 private:
  std::unique_ptr<CWindowWorkerObserver> m_ownerObserver;
};
