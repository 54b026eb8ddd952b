/*
 * Supplies the registry key path and the three value names under which the inherited account
 * storage reads and writes, each the same as the base class itself gives.
 */
#include "manager/net/kova_manager_proxy_auth_manager.h"

CKOVAManagerProxyAuthManager::CKOVAManagerProxyAuthManager() = default;
CKOVAManagerProxyAuthManager::~CKOVAManagerProxyAuthManager() = default;

void CKOVAManagerProxyAuthManager::GetRegistryKeyPath(std::wstring& out) { CProxyAuthManager::GetRegistryKeyPath(out); }
std::wstring CKOVAManagerProxyAuthManager::GetUserNameValueName() { return L"UserName"; }
std::wstring CKOVAManagerProxyAuthManager::GetPasswordValueName() { return L"Password"; }
std::wstring CKOVAManagerProxyAuthManager::GetUseRegistryValueName() { return L"UseRegistry"; }
