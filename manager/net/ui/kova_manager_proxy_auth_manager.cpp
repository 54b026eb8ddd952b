/*
 * Asks for the proxy account with a modal dialog that runs on the application's thread, whichever
 * thread the question comes from, and supplies the registry names for the inherited storage.
 */
#include "manager/net/ui/kova_manager_proxy_auth_manager.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "manager/net/ui/proxy_account_dialog.h"

namespace {

int RunDialog(HWND parent, std::wstring* userName, std::wstring* password, int* rememberPassword) {
  CProxyAccountDialog dialog(parent);
  dialog.SetUserName(*userName);
  dialog.SetPassword(*password);
  dialog.SetRememberPassword(*rememberPassword);
  // Anything but IDOK becomes 29, also when another account dialog is open or the dialog could not
  // be created. The caller's three values are then unchanged.
  if (dialog.DoModal() != IDOK) return 29;
  dialog.GetUserName(*userName);
  dialog.GetPassword(*password);
  *rememberPassword = dialog.GetRememberPassword();
  return 0;
}

}  // namespace

CKOVAManagerProxyAuthManager::CKOVAManagerProxyAuthManager() = default;
CKOVAManagerProxyAuthManager::~CKOVAManagerProxyAuthManager() = default;

int CKOVAManagerProxyAuthManager::ShowAccountDialog(HWND parent, std::wstring* userName, std::wstring* password,
                                                    int* rememberPassword) {
  if (!userName || !password || !rememberPassword) return 2;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return 29;
  // This check must come first: a blocking queued call to the thread it is made from would
  // deadlock.
  if (QThread::currentThread() == app->thread()) return RunDialog(parent, userName, password, rememberPassword);
  // From a download thread: the dialog runs on the user-interface thread.
  int result = 29;
  // The lambda may use the caller's variables by reference because this call returns only after it
  // has run. The user-interface thread must not be waiting for the calling thread meanwhile.
  QMetaObject::invokeMethod(
      app, [&] { result = RunDialog(parent, userName, password, rememberPassword); },
      Qt::BlockingQueuedConnection);
  return result;
}

void CKOVAManagerProxyAuthManager::GetRegistryKeyPath(std::wstring& out) { CProxyAuthManager::GetRegistryKeyPath(out); }
std::wstring CKOVAManagerProxyAuthManager::GetUserNameValueName() { return L"UserName"; }
std::wstring CKOVAManagerProxyAuthManager::GetPasswordValueName() { return L"Password"; }
std::wstring CKOVAManagerProxyAuthManager::GetUseRegistryValueName() { return L"UseRegistry"; }
