// CKOVAManagerProxyAuthManager: the tool's proxy account manager; asks the
// user with the proxy account dialog. ShowAccountDialog may be called from a
// worker thread: the dialog then runs on the user-interface thread while the
// worker waits.
#pragma once

#include "manager/net/proxy_auth_manager.h"

class CKOVAManagerProxyAuthManager : public CProxyAuthManager {
 public:
  CKOVAManagerProxyAuthManager();
  ~CKOVAManagerProxyAuthManager() override;

  int ShowAccountDialog(HWND parent, std::wstring* userName, std::wstring* password,
                        int* rememberPassword) override;
  void GetRegistryKeyPath(std::wstring& out) override;
  std::wstring GetUserNameValueName() override;
  std::wstring GetPasswordValueName() override;
  std::wstring GetUseRegistryValueName() override;
};
