// CKOVAManagerProxyAuthManager: the tool's proxy account manager, with the
// tool's registry key and value names. Its questions go to the asking
// worker's observer (the proxy account dialog in the tool's windows).
#pragma once

#include "manager/net/proxy_auth_manager.h"

class CKOVAManagerProxyAuthManager : public CProxyAuthManager {
 public:
  CKOVAManagerProxyAuthManager();
  ~CKOVAManagerProxyAuthManager() override;

  void GetRegistryKeyPath(std::wstring& out) override;
  std::wstring GetUserNameValueName() override;
  std::wstring GetPasswordValueName() override;
  std::wstring GetUseRegistryValueName() override;
};
