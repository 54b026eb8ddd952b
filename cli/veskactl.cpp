#include "cli/veskactl.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "cli/cli_common.h"
#include "cli/cli_observer.h"
#include "cli/json_list_writer.h"
#include "manager/app/kova_manager_app_services.h"
#include "manager/app/result_codes.h"
#include "manager/app/settings.h"
#include "manager/distribution/distribute_settings_thread.h"
#include "manager/distribution/distribution_method.h"
#include "manager/distribution/distribution_target_manager.h"
#include "manager/net/kova_manager_proxy_auth_manager.h"
#include "manager/net/signature_check.h"
#include "manager/search/search_app_update_info_thread.h"
#include "manager/updateinfo/module_marks.h"
#include "manager/updateinfo/update_info_manager.h"
#include "platform/registry.h"
#include "platform/strformat.h"

namespace cli {

int Fail(int code, const std::string& what) {
  std::fprintf(stderr, "veskactl: %s: %s (%d)\n", what.c_str(), ResultCodeText(code), code);
  return code;
}

int Usage(const char* text, bool asked) {
  std::fputs(text, asked ? stdout : stderr);
  return asked ? kResultSuccess : kResultMissingArgument;
}

int SearchUpdateInfo(CUpdateInfoManager* manager, CCliObserver* observer, const char* command) {
  int result = kResultSuccess;
  {
    CSearchAppUpdateInfoThread thread;
    thread.setObserver(observer);
    thread.setUpdateInfoManager(manager);
    thread.start();
    result = observer->WaitForEnd();
    thread.stop();
  }
  if (result == kResultSuccess) return result;
  if (observer->proxyAccountRefused()) {
    std::fputs("veskactl: the proxy asks for an account and there is no terminal to ask on\n", stderr);
    return Fail(kResultProxyAuthFailed, command);
  }
  return Fail(result, command);
}

std::vector<std::wstring> TargetKeys() {
  std::vector<std::wstring> keys;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, CUpdateInfoManager::kTargetRegistryKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return keys;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD chars = 256;
    DWORD type = REG_NONE;
    if (RegEnumValueW(key, i, name, &chars, &type, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (type == REG_DWORD) keys.emplace_back(name, chars);
  }
  RegCloseKey(key);
  return keys;
}

bool IsTargetKey(const std::wstring& key) { return CTargetKeys::Read().Contains(key); }

bool ParseModuleId(const std::string& text, std::uint64_t* id) { return ParseIdDigits(text, false, id); }

}  // namespace cli

namespace {

using namespace cli;

bool WantsHelp(const Args& a) {
  for (const auto& s : a) {
    if (s == "--help" || s == "-h") return true;
  }
  return false;
}

const char kMainHelp[] =
    "usage: veskactl COMMAND [ARGS] (veskactl COMMAND --help for more)\n"
    "  search [--json]                    search the update information and list the modules\n"
    "  targets list [--json]|add KEY...|remove KEY...  the products whose modules are distributed\n"
    "  folders list [--json]|set N PATH|clear N  the delivery folders (N is 1 to 5)\n"
    "  method get|set 0|1                 how the clients take their modules (0 folders, 1 internet)\n"
    "  distribute [--targets | ID...] [--if-changed]  search, then download and distribute into the delivery folders\n"
    "  verify [--wait SECONDS] [FOLDER...]  check delivery folders against the local cache\n"
    "  status [--json]                    the last search and distribution, the cache and the folders\n"
    "  prune [--dry-run] [FOLDER...]      remove module folders that no DistributionInfo.tbl names\n"
    "  check-signature FILE...            whether each file carries a trusted signature of the vendor\n"
    "The exit code is 0 on success, else a result code of the tool.\n";

// ---- search ---------------------------------------------------------------

const char kSearchHelp[] =
    "usage: veskactl search [--json]\n"
    "Runs the search for update information and lists the modules: id, key, name,\n"
    "last write time, size, product names, whether the key is a target and whether\n"
    "the module was delivered. Progress goes to stderr.\n";

int Search(const Args& a) {
  bool json = false;
  for (const auto& s : a) {
    if (s == "--json") {
      json = true;
    } else {
      return Usage(kSearchHelp, false);
    }
  }
  CUpdateInfoManager manager;
  CCliObserver observer;
  if (const int result = SearchUpdateInfo(&manager, &observer, "search")) return result;
  const CTargetKeys targets = CTargetKeys::Read();
  const CDeliveryMarks marks = CDeliveryMarks::Read();
  CJsonListWriter list;
  std::wstring time;
  for (std::size_t i = 0; i < manager.GetCount(); ++i) {
    const CUpdateInfoElement& e = manager.GetAt(i);
    e.FormatLastWriteTime(time);
    const bool target = targets.Contains(e.GetKey());
    const bool delivered = marks.IsDelivered(e.GetId());
    if (json) {
      // In the order of Qt's JSON text: by key.
      list.BeginObject();
      list.Boolean("delivered", delivered);
      list.String("id", FormatIdLower(e.GetId()));
      list.String("key", e.GetKey());
      list.String("lastWriteTime", time);
      list.String("name", e.GetName());
      list.String("productNames", e.GetProductNames());
      list.Integer("size", static_cast<long long>(e.GetSize()));
      list.Boolean("target", target);
      list.EndObject();
    } else {
      std::printf("%s  %-14s %s  %10llu  %s%s  %s  [%s]\n", U8(FormatIdLower(e.GetId())).c_str(),
                  U8(e.GetKey()).c_str(), U8(time).c_str(), static_cast<unsigned long long>(e.GetSize()),
                  target ? "target" : "-", delivered ? " delivered" : "", U8(e.GetName()).c_str(),
                  U8(e.GetProductNames()).c_str());
    }
  }
  if (json) {
    const std::string text = list.Finish();
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  return kResultSuccess;
}

// ---- targets --------------------------------------------------------------

const char kTargetsHelp[] =
    "usage: veskactl targets list [--json] | add KEY... | remove KEY...\n"
    "The update-information keys whose modules are distributed. --json lists\n"
    "them as a JSON array of strings.\n";

int Targets(const Args& a) {
  if (a.empty()) return Usage(kTargetsHelp, false);
  const std::string& verb = a[0];
  if (verb == "list" && (a.size() == 1 || (a.size() == 2 && a[1] == "--json"))) {
    const bool json = a.size() == 2;
    QJsonArray list;
    for (const auto& k : TargetKeys()) {
      if (json) {
        list.append(QString::fromStdWString(k));
      } else {
        std::printf("%s\n", U8(k).c_str());
      }
    }
    if (json) std::fputs(QJsonDocument(list).toJson(QJsonDocument::Indented).constData(), stdout);
    return kResultSuccess;
  }
  if ((verb == "add" || verb == "remove") && a.size() > 1) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, CUpdateInfoManager::kTargetRegistryKey, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS)
      return Fail(kResultFailed, "targets");
    int result = kResultSuccess;
    for (std::size_t i = 1; i < a.size(); ++i) {
      const std::wstring name = W(a[i]);
      LONG rc = ERROR_SUCCESS;
      if (verb == "add") {
        const DWORD one = 1;
        rc = RegSetValueExW(key, name.c_str(), REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
      } else {
        rc = RegDeleteValueW(key, name.c_str());
        if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
      }
      if (rc != ERROR_SUCCESS && result == kResultSuccess) result = Fail(kResultFailed, "targets " + verb + " " + a[i]);
    }
    RegCloseKey(key);
    return result;
  }
  return Usage(kTargetsHelp, false);
}

// ---- folders --------------------------------------------------------------

const char kFoldersHelp[] =
    "usage: veskactl folders list [--json] | set N PATH | clear N\n"
    "The delivery folders FOLDER1 to FOLDER5; empty places close up. A change\n"
    "forgets which modules were delivered. --json lists them as a JSON array of\n"
    "{\"number\": N, \"path\": PATH}.\n";

int FolderNumber(const std::string& text) {
  if (text.size() != 1 || text[0] < '1' || text[0] > '0' + kMaxDistributionTargets) return 0;
  return text[0] - '0';
}

int Folders(const Args& a) {
  if (a.empty()) return Usage(kFoldersHelp, false);
  CDistributionTargetManager manager;
  manager.loadTargets(nullptr);
  std::vector<std::wstring> folders = manager.targets();
  if (a[0] == "list" && (a.size() == 1 || (a.size() == 2 && a[1] == "--json"))) {
    const bool json = a.size() == 2;
    QJsonArray list;
    for (std::size_t i = 0; i < folders.size(); ++i) {
      if (json) {
        list.append(QJsonObject{{"number", static_cast<int>(i + 1)}, {"path", QString::fromStdWString(folders[i])}});
      } else {
        std::printf("%zu %s\n", i + 1, U8(folders[i]).c_str());
      }
    }
    if (json) std::fputs(QJsonDocument(list).toJson(QJsonDocument::Indented).constData(), stdout);
    return kResultSuccess;
  }
  const int n = a.size() >= 2 ? FolderNumber(a[1]) : 0;
  if (n == 0) return Usage(kFoldersHelp, false);
  const std::size_t index = static_cast<std::size_t>(n - 1);
  if (a[0] == "set" && a.size() == 3 && !a[2].empty()) {
    if (index < folders.size()) {
      folders[index] = W(a[2]);
    } else {
      folders.push_back(W(a[2]));
    }
  } else if (a[0] == "clear" && a.size() == 2) {
    if (index < folders.size()) folders.erase(folders.begin() + static_cast<std::ptrdiff_t>(index));
  } else {
    return Usage(kFoldersHelp, false);
  }
  int changed = 0;
  const int result = manager.ChangeTargets(folders, &changed);
  if (result != kResultSuccess) return Fail(result, "folders");
  return kResultSuccess;
}

// ---- method ---------------------------------------------------------------

const char kMethodHelp[] =
    "usage: veskactl method get | set 0|1\n"
    "0: the clients take their modules from the delivery folders; 1: from the\n"
    "internet. set copies the common settings file into every delivery folder.\n";

int Method(const Args& a) {
  CCommonSettingsManager settings;
  if (a.size() == 1 && a[0] == "get") {
    std::printf("%d\n", GetDistributionMethodChoice(settings));
    return kResultSuccess;
  }
  if (a.size() != 2 || a[0] != "set" || (a[1] != "0" && a[1] != "1")) return Usage(kMethodHelp, false);
  if (!SetDistributionMethodChoice(settings, a[1] == "1" ? 1 : 0)) return Fail(kResultSettingsWriteFailed, "method");
  CDistributionTargetManager targets;
  targets.loadTargets(nullptr);
  CDistributeSettingsThread copier;
  int first = kResultSuccess;
  for (const std::wstring& folder : targets.targets()) {
    const int result = copier.distributeSettingsTo(&folder);
    std::printf("%s: %s\n", U8(folder).c_str(), ResultCodeText(result));
    if (result != kResultSuccess && first == kResultSuccess) first = result;
  }
  return first;
}

// ---- check-signature ------------------------------------------------------

const char kCheckHelp[] =
    "usage: veskactl check-signature FILE...\n"
    "For each file: trusted, or why not. Exit 35 when any file fails.\n";

int CheckSignature(const Args& a) {
  if (a.empty()) return Usage(kCheckHelp, false);
  const std::wstring publisher = GetExpectedPublisherName();
  CTrustChecker checker;
  int result = kResultSuccess;
  for (const auto& file : a) {
    const std::wstring path = W(file);
    std::string verdict;
    if (IsSignedByVendor(path, publisher)) {
      verdict = "trusted";
    } else {
      const int trust = checker.CheckFileTrusted(path);
      if (trust == kResultSuccess) {
        verdict = "not trusted: the signer is not \"" + U8(publisher) + "\"";
      } else if (trust == kResultNotTargetFile) {
        verdict = "not trusted: no valid signature of the vendor";
      } else {
        verdict = std::string("not trusted: ") + ResultCodeText(trust);
      }
      result = kResultNotSignedByVendor;
    }
    std::printf("%s: %s\n", file.c_str(), verdict.c_str());
  }
  return result;
}

}  // namespace

int RunVeskactl(int argc, char** argv) {
  const Args all(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (all.empty()) return Usage(kMainHelp, false);
  const std::string command = all[0];
  const Args rest(all.begin() + 1, all.end());
  if (command == "--help" || command == "-h" || command == "help") return Usage(kMainHelp, true);

  struct Command {
    const char* name;
    const char* help;
    int (*run)(const Args&);
  } const commands[] = {
      {"search", kSearchHelp, Search},       {"targets", kTargetsHelp, Targets},
      {"folders", kFoldersHelp, Folders},    {"method", kMethodHelp, Method},
      {"distribute", kDistributeHelp, DistributeCommand}, {"verify", kVerifyHelp, VerifyCommand},
      {"check-signature", kCheckHelp, CheckSignature},
      {"status", kStatusHelp, StatusCommand},        {"prune", kPruneHelp, PruneCommand},
  };
  for (const Command& c : commands) {
    if (command != c.name) continue;
    if (WantsHelp(rest)) return Usage(c.help, true);
    CKOVAManagerProxyAuthManager proxyAuth;
    CKOVAManagerAppServices services;
    services.SetProxyAuthManager(&proxyAuth);
    CKOVAApp::SetCurrent(&services);
    const int result = c.run(rest);
    CKOVAApp::SetCurrent(nullptr);
    return result;
  }
  std::fprintf(stderr, "veskactl: unknown command \"%s\"\n", command.c_str());
  return Usage(kMainHelp, false);
}
