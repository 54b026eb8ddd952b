// veskactl proxy-account: stores or erases the proxy account that the proxy
// account dialog stores, so that a machine without a desktop can be set up
// by a script before its first download.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "cli/cli_common.h"
#include "common/base/kova_app.h"
#include "common/base/result_codes.h"
#include "manager/net/proxy_auth_manager.h"

using namespace cli;

const char kProxyAccountHelp[] =
    "usage: veskactl proxy-account set USER | clear\n"
    "set: stores USER and a password as the proxy account, as the proxy account\n"
    "dialog does with \"remember the password\" checked (encrypted in the user's\n"
    "registry). The password is read from standard input: asked without echo on\n"
    "a terminal, else the first line of the input (never from the command line).\n"
    "clear: erases the stored account, as the main dialog's erase command does.\n"
    "The account is the one of the user who runs the command.\n";

namespace {

// The password: asked without echo on a terminal, else the first line of stdin.
bool ReadPassword(std::string* out) {
  if (::isatty(STDIN_FILENO)) return ReadTerminalLine("Proxy password: ", true, out);
  if (!std::getline(std::cin, *out)) return false;
  if (!out->empty() && out->back() == '\r') out->pop_back();
  return true;
}

}  // namespace

int ProxyAccountCommand(const Args& a) {
  CKOVAApp* app = CKOVAApp::Current();
  CProxyAuthManager* manager = app ? app->GetProxyAuthManager() : nullptr;
  if (!manager) return Fail(kResultProxyAuthFailed, "proxy-account");
  if (a.size() == 1 && a[0] == "clear") {
    manager->ClearAccount();
    std::puts("proxy account erased");
    return kResultSuccess;
  }
  if (a.size() != 2 || a[0] != "set") return Usage(kProxyAccountHelp, false);
  const std::string& user = a[1];
  if (user.empty() || user[0] == '-') return UsageError("proxy-account", "no USER given", kProxyAccountHelp);
  std::string password;
  if (!ReadPassword(&password) || password.empty())
    return UsageError("proxy-account", "no password on standard input", kProxyAccountHelp);
  manager->SetUserName(W(user));
  manager->SetPassword(W(password));
  manager->SetRememberPassword(1);
  int rc = 1;
  try {
    rc = manager->Save();
  } catch (const std::exception&) {
    rc = 1;
  }
  if (rc != 0) return Fail(kResultProxyAuthFailed, "proxy-account set: the account cannot be stored");
  std::printf("proxy account stored for %s\n", user.c_str());
  return kResultSuccess;
}
