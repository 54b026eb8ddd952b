/*
 * Runs the veskactl command line: RunVeskactl takes the first argument as the command, looks it up
 * in a table and calls its function with the rest. Before the call it answers help requests,
 * checks administrator access where the table asks for it, and sets up the application services
 * that stay current for the length of the command. The commands here check their arguments before
 * they change anything, and return a result code. Fail, FailBecause and the usage functions print
 * their text and hand back the code, so a command can return them directly.
 */
#include "cli/veskactl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "cli/cli_common.h"
#include "cli/cli_observer.h"
#include "cli/json_list_writer.h"
#include "common/base/administrator_access.h"
#include "common/base/result_codes.h"
#include "common/base/settings.h"
#include "common/package/signature_check.h"
#include "common/updateinfo/module_marks.h"
#include "manager/app/kova_manager_app_services.h"
#include "manager/distribution/delivery_rings.h"
#include "manager/distribution/distribute_settings_thread.h"
#include "manager/distribution/distribution_method.h"
#include "manager/distribution/distribution_target_manager.h"
#include "manager/net/kova_manager_proxy_auth_manager.h"
#include "manager/search/search_app_update_info_thread.h"
#include "manager/updateinfo/key_table_record.h"
#include "manager/updateinfo/update_info_manager.h"
#include "platform/access_check.h"
#include "platform/registry.h"
#include "platform/strformat.h"

namespace cli {

int Fail(int code, const std::string& what) {
  std::fprintf(stderr, "veskactl: %s: %s (%d)\n", what.c_str(), ResultCodeText(code), code);
  return code;
}

int FailBecause(int code, const std::string& what, const std::wstring& cause) {
  std::fprintf(stderr, "veskactl: %s: %s (%d): %s\n", what.c_str(), ResultCodeText(code), code, U8(cause).c_str());
  return code;
}

// asked tells help that was requested from help shown after a mistake: the first goes to stdout
// with success, so it can be piped, the second to stderr with kResultMissingArgument.
int Usage(const char* text, bool asked) {
  std::fputs(text, asked ? stdout : stderr);
  return asked ? kResultSuccess : kResultMissingArgument;
}

int UsageError(const char* command, const std::string& what, const char* help) {
  std::fprintf(stderr, "veskactl %s: %s\n", command, what.c_str());
  return Usage(help, false);
}

// Returns true when the arguments parse, and *code is then left untouched. On false the message
// and the help are already on stderr, and the caller returns *code as it is.
bool ParseOptions(QCommandLineParser& parser, const char* command, const Args& a, const char* help, int* code) {
  // Makes -json mean --json; by default Qt would read it as the four short options j, s, o and n.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  // parse takes the first entry for the program name and skips it, so a name has to stand before
  // the real arguments.
  QStringList list{QStringLiteral("veskactl")};
  for (const std::string& s : a) list << QString::fromStdString(s);
  if (parser.parse(list)) return true;
  const QStringList unknown = parser.unknownOptionNames();
  std::string what;
  if (!unknown.isEmpty()) {
    const QString name = unknown.first();
    // The parser gives the bare name, so the dashes are put back by its length: "jsn" is shown as
    // --jsn, "x" as -x. Only the first unknown option is named.
    what = "unknown option " + std::string(name.size() > 1 ? "--" : "-") + name.toStdString();
  } else {
    what = parser.errorText().toStdString();
  }
  *code = UsageError(command, what, help);
  return false;
}

// Runs a search to its end on its own thread while this one waits in the observer. On failure the
// message is already printed, and the caller can pass the code on unchanged.
int SearchUpdateInfo(CUpdateInfoManager* manager, CCliObserver* observer, const char* command) {
  int result = kResultSuccess;
  {
    // The inner block ends the life of the thread object before the observer is asked for causes
    // and the caller reads the manager. Observer and manager are both set before start, so the
    // search has them from its first step.
    CSearchAppUpdateInfoThread thread;
    thread.setObserver(observer);
    thread.setUpdateInfoManager(manager);
    thread.start();
    result = observer->WaitForEnd();
    thread.stop();
  }
  if (result == kResultSuccess) return result;
  // Asked before the general cause, so a refused proxy account returns its own code,
  // kResultProxyAuthFailed, in place of the search's.
  if (observer->proxyAccountRefused()) {
    std::fputs("veskactl: the proxy asks for an account and there is no terminal to ask on\n", stderr);
    return Fail(kResultProxyAuthFailed, command);
  }
  const std::wstring cause = observer->TakeCause();
  if (!cause.empty()) return FailBecause(result, command, cause);
  return Fail(result, command);
}

std::vector<std::wstring> TargetKeys() {
  std::vector<std::wstring> keys;
  // The value names are the keys. Only REG_DWORD values count, the type that "targets add" writes;
  // the number a value holds is not looked at here.
  platform::RegValueNamesOfType(HKEY_CURRENT_USER, CUpdateInfoManager::kTargetRegistryKey, REG_DWORD, &keys);
  return keys;
}

// Reads the stored targets anew at each call; a loop over many modules is better served by one
// CTargetKeys, as in Search.
bool IsTargetKey(const std::wstring& key) { return CTargetKeys::Read().Contains(key); }

bool ParseModuleId(const std::string& text, std::uint64_t* id) { return ParseIdDigits(text, false, id); }

}  // namespace cli

namespace {

using namespace cli;

// Finds the option at any position, even after "--", and runs before a command parses its
// arguments, so the parsers need no help option of their own.
bool WantsHelp(const Args& a) {
  for (const auto& s : a) {
    if (s == "--help" || s == "-h") return true;
  }
  return false;
}

const char kMainHelp[] =
    "usage: veskactl COMMAND [ARGS] (veskactl COMMAND --help for more)\n"
    "  search [--json]                    search the update information and list the modules\n"
    "  targets list [--json]|add [--force] KEY...|remove KEY...  the products whose modules are distributed\n"
    "  folders list [--json]|set N PATH|clear N|ring N pilot|broad  the delivery folders (N is 1 to 5)\n"
    "  method get|set 0|1                 how the clients take their modules (0 folders, 1 internet)\n"
    "  distribute [--targets | ID...] [--wait SECONDS] [--if-changed]  search, download, fill the delivery folders\n"
    "  verify [--wait SECONDS] [FOLDER...]  check delivery folders against the local cache\n"
    "  verify --repair [--wait SECONDS] [N...]  read every delivered file, deliver again only what differs\n"
    "  status [--json|--prometheus] [--metrics-file PATH]  the last search and distribution, the cache and the folders\n"
    "  prune [--dry-run] [--wait SECONDS] [FOLDER...]  remove module folders that no DistributionInfo.tbl names\n"
    "  check-signature [--json] FILE...   whether each file carries a trusted signature of the vendor, else why not\n"
    "  config get NAME|set NAME VALUE|unset NAME|list [--json]  the documented registry settings\n"
    "  alert UNIT [--exit-status N]       run the configured AlertCommand about a unit that failed\n"
    "  history [--json]                   the kept generations and the folders that hold them\n"
    "  promote [--now] [--wait SECONDS]   give the broad folders the set the pilot folders have held for the soak\n"
    "  rollback [--to G] [N...]           put a kept generation back into delivery folders and pin them\n"
    "  unpin N...                         let runs and promotions serve pinned folders again\n"
    "  halt [--rollback] | resume         stop every delivery (exit 40) / lift the halt\n"
    "  proxy-account set USER|clear       store (password from stdin) or erase the proxy account\n"
    "  --version                          the version of veskactl\n"
    "The exit code is 0 on success, else a result code of the tool; 2 for bad use\n"
    "(the option and why on stderr), 40 when deliveries are halted, 45 for a user\n"
    "outside the administrators' group.\n";

// ---- search ---------------------------------------------------------------

const char kSearchHelp[] =
    "usage: veskactl search [--json]\n"
    "Runs the search for update information and lists the modules: id, key, name,\n"
    "last write time, size, product names, whether the key is a target and whether\n"
    "the module was delivered. Progress goes to stderr.\n";

int Search(const Args& a) {
  QCommandLineParser parser;
  parser.addOption(QCommandLineOption(QStringLiteral("json")));
  int code = 0;
  if (!ParseOptions(parser, "search", a, kSearchHelp, &code)) return code;
  if (!parser.positionalArguments().isEmpty())
    return UsageError("search", "unexpected argument " + parser.positionalArguments().first().toStdString(),
                      kSearchHelp);
  const bool json = parser.isSet(QStringLiteral("json"));
  // The list lives as long as the process and goes with it: freeing tens of
  // thousands of modules one by one just before the end only delays it.
  static CUpdateInfoManager* const kept = new CUpdateInfoManager;
  CUpdateInfoManager& manager = *kept;
  CCliObserver observer;
  // SearchUpdateInfo has already said what failed, so the code is just passed on. The list has not
  // been started yet, and a failed search leaves no half-written JSON.
  if (const int result = SearchUpdateInfo(&manager, &observer, "search")) return result;
  // Targets and delivery marks are read once and then looked up for each module, so the whole list
  // is judged by one state of the stores.
  const CTargetKeys targets = CTargetKeys::Read();
  const CDeliveryMarks marks = CDeliveryMarks::Read();
  CJsonListWriter list;
  constexpr std::size_t kJsonChunkBytes = 64 * 1024;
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
      // Sends the text out once at least 64 * 1024 = 65536 bytes are waiting, so a long list is
      // not held in memory as a whole. The test follows EndObject, so a chunk can pass the limit
      // by part of one module but does not end inside one.
      if (list.PendingSize() >= kJsonChunkBytes) {
        std::fwrite(list.Pending().data(), 1, list.PendingSize(), stdout);
        list.DropPending();
      }
    } else {
      std::printf("%s  %-14s %s  %10llu  %s%s  %s  [%s]\n", U8(FormatIdLower(e.GetId())).c_str(),
                  U8(e.GetKey()).c_str(), U8(time).c_str(), static_cast<unsigned long long>(e.GetSize()),
                  target ? "target" : "-", delivered ? " delivered" : "", U8(e.GetName()).c_str(),
                  U8(e.GetProductNames()).c_str());
    }
  }
  if (json) {
    // Needed even when no module was found or the last chunk has just gone out, because Finish
    // completes the JSON text.
    const std::string text = list.Finish();
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  return kResultSuccess;
}

// ---- targets --------------------------------------------------------------

const char kTargetsHelp[] =
    "usage: veskactl targets list [--json] | add [--force] KEY... | remove KEY...\n"
    "The update-information keys whose modules are distributed. --json lists\n"
    "them as a JSON array of strings. add takes only keys of the key table of\n"
    "the last search (a typing error would deliver nothing); --force stores\n"
    "other keys too, with a warning.\n";

// Which of keys the last key table lacks; says so on stderr, naming the
// known keys. False when keys may not be stored.
bool CheckKeysAgainstKeyTable(const std::vector<std::string>& keys, bool force) {
  std::vector<std::wstring> known;
  // Without a recorded key table the keys cannot be checked; they are let through with a notice,
  // so targets can be set before the first search.
  if (!LoadRecordedKeyTable(&known)) {
    std::fputs("veskactl targets add: no search has recorded a key table yet, so the keys are not checked "
               "(veskactl search)\n",
               stderr);
    return true;
  }
  std::string knownText;
  for (const std::wstring& k : known) knownText += (knownText.empty() ? "" : ", ") + U8(k);
  // The loop goes on after an unknown key, so one call names all of them.
  bool allKnown = true;
  for (const std::string& key : keys) {
    // binary_search needs known in ascending order, so this relies on LoadRecordedKeyTable handing
    // it over sorted; in another order known keys could be missed.
    if (std::binary_search(known.begin(), known.end(), W(key))) continue;
    allKnown = false;
    std::fprintf(stderr, "veskactl targets add: \"%s\" is not a key of the last key table (known keys: %s)\n",
                 key.c_str(), knownText.empty() ? "none" : knownText.c_str());
  }
  if (allKnown) return true;
  std::fputs(force ? "veskactl targets add: stored anyway (--force)\n"
                   : "veskactl targets add: nothing stored; --force stores unknown keys anyway\n",
             stderr);
  // One unknown key decides for all: without --force, "add A B" with only B unknown stores
  // neither.
  return force;
}

// list only reads. add and remove write or delete one registry value for each key, and add asks
// CheckKeysAgainstKeyTable before the registry key is opened or created.
int Targets(const Args& a) {
  QCommandLineParser parser;
  parser.addOption(QCommandLineOption(QStringLiteral("json")));
  parser.addOption(QCommandLineOption(QStringLiteral("force")));
  int code = 0;
  if (!ParseOptions(parser, "targets", a, kTargetsHelp, &code)) return code;
  const QStringList args = parser.positionalArguments();
  if (args.isEmpty()) return UsageError("targets", "no action given: list, add or remove", kTargetsHelp);
  const std::string verb = args[0].toStdString();
  std::vector<std::string> keys;
  for (qsizetype i = 1; i < args.size(); ++i) keys.push_back(args[i].toStdString());
  if (verb == "list") {
    if (!keys.empty()) return UsageError("targets", "unexpected argument " + keys[0], kTargetsHelp);
    const bool json = parser.isSet(QStringLiteral("json"));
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
  if (verb != "add" && verb != "remove")
    return UsageError("targets", "unknown action " + verb + ": list, add or remove", kTargetsHelp);
  if (keys.empty()) return UsageError("targets", verb + " needs at least one KEY", kTargetsHelp);
  if (verb == "add" && !CheckKeysAgainstKeyTable(keys, parser.isSet(QStringLiteral("force"))))
    return kResultMissingArgument;
  HKEY key = nullptr;
  // Opens the key, or creates it when there is none yet, so the first add needs no earlier setup.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, CUpdateInfoManager::kTargetRegistryKey, KEY_ALL_ACCESS, &key) !=
      ERROR_SUCCESS)
    return Fail(kResultFailed, "targets");
  int result = kResultSuccess;
  for (const std::string& k : keys) {
    const std::wstring name = W(k);
    LONG rc = ERROR_SUCCESS;
    if (verb == "add") {
      // The value's name carries the information; the stored 1 is there to give it the REG_DWORD
      // type that TargetKeys filters by.
      const DWORD one = 1;
      rc = RegSetValueExW(key, name.c_str(), REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    } else {
      rc = RegDeleteValueW(key, name.c_str());
      // Removing a key that is not a target ends in the state that was asked for, so it is noted
      // on stderr and counted as success.
      if (rc == ERROR_FILE_NOT_FOUND) {
        std::fprintf(stderr, "veskactl targets remove: \"%s\" is not a target (veskactl targets list)\n", k.c_str());
        rc = ERROR_SUCCESS;
      }
    }
    // The loop goes on after a failure, so the remaining keys are still handled; the first failure
    // sets the exit code.
    if (rc != ERROR_SUCCESS && result == kResultSuccess) result = Fail(kResultFailed, "targets " + verb + " " + k);
  }
  RegCloseKey(key);
  return result;
}

// ---- folders --------------------------------------------------------------

const char kFoldersHelp[] =
    "usage: veskactl folders list [--json] | set N PATH | clear N | ring N pilot|broad\n"
    "The delivery folders FOLDER1 to FOLDER5; empty places close up. A change\n"
    "forgets which modules were delivered. A relative PATH is taken from the\n"
    "current folder and stored absolute. --json lists them as a JSON array of\n"
    "{\"number\": N, \"path\": PATH}. ring puts folder N into the pilot ring\n"
    "(distributions deliver new sets there first) or the broad ring (the\n"
    "default: it gets a set by \"veskactl promote\" after the soak); while a folder\n"
    "is pilot, list shows each folder's ring (and \"ring\" in the JSON).\n";

// Takes exactly one digit from 1 to kMaxDistributionTargets; 0 means no such folder. With a limit
// of 5, "5" gives 5, while "", "0", "6", "05" and "12" give 0. Comparing a single character works
// only while the limit is at most 9.
int FolderNumber(const std::string& text) {
  if (text.size() != 1 || text[0] < '1' || text[0] > '0' + kMaxDistributionTargets) return 0;
  return text[0] - '0';
}

// A delivery folder is served by whichever administrator runs the
// distribution: says on stderr what to run when the folder is missing or
// the administrators' group cannot write it. The path is stored anyway (a
// share may be mounted later).
void WarnAboutDeliveryFolder(const std::string& path) {
  const std::wstring folder = W(path);
  std::wstring group = CAdministratorAccess::AdministratorsGroup();
  if (group.empty()) group = L"sudo";
  const std::string g = U8(group);
  const platform::PathOwnership o = platform::OwnershipOf(folder);
  // In the suggested mode 2775 the leading 2 is the setgid bit: what is created in the folder
  // takes over the folder's group, and 775 lets that group write.
  if (!o.present) {
    std::fprintf(stderr,
                 "veskactl folders set: %s does not exist; create it for the administrators' group: "
                 "sudo install -d -g %s -m 2775 %s\n",
                 path.c_str(), g.c_str(), path.c_str());
    return;
  }
  if (!o.isFolder) {
    std::fprintf(stderr, "veskactl folders set: %s is not a folder\n", path.c_str());
    return;
  }
  // Silent only when both hold: owner, group and mode let the administrators' group write, and the
  // separate access check on the folder succeeds as well.
  if (platform::GroupMayWrite(o, group) && platform::CheckFolderAccess(folder, true) == ERROR_SUCCESS) return;
  std::fprintf(stderr,
               "veskactl folders set: the administrators' group %s cannot write %s (owner %s, group %s, mode %04o): "
               "sudo chgrp %s %s && sudo chmod 2775 %s\n",
               g.c_str(), path.c_str(), U8(o.owner).c_str(), U8(o.group).c_str(), o.mode, g.c_str(), path.c_str(),
               path.c_str());
}

// set and clear work on a copy of the list, and ChangeTargets then takes the whole new list at
// once, so an error found before that call leaves the stored folders as they were.
int Folders(const Args& a) {
  QCommandLineParser parser;
  parser.addOption(QCommandLineOption(QStringLiteral("json")));
  int code = 0;
  if (!ParseOptions(parser, "folders", a, kFoldersHelp, &code)) return code;
  std::vector<std::string> args;
  for (const QString& arg : parser.positionalArguments()) args.push_back(arg.toStdString());
  if (args.empty()) return UsageError("folders", "no action given: list, set or clear", kFoldersHelp);
  const std::string& verb = args[0];
  CDistributionTargetManager manager;
  manager.loadTargets(nullptr);
  std::vector<std::wstring> folders = manager.targets();
  if (verb == "list") {
    if (args.size() > 1) return UsageError("folders", "unexpected argument " + args[1], kFoldersHelp);
    const bool json = parser.isSet(QStringLiteral("json"));
    // Rings are shown once a folder is pilot; until then the list is as it was.
    const CDeliveryRings rings;
    const bool showRings = rings.AnyPilot(folders);
    QJsonArray list;
    for (std::size_t i = 0; i < folders.size(); ++i) {
      const char* ring = rings.Folder(folders[i]).pilot ? "pilot" : "broad";
      if (json) {
        QJsonObject row{{"number", static_cast<int>(i + 1)}, {"path", QString::fromStdWString(folders[i])}};
        if (showRings) row.insert("ring", ring);
        list.append(row);
      } else if (showRings) {
        std::printf("%zu %s %s\n", i + 1, U8(folders[i]).c_str(), ring);
      } else {
        std::printf("%zu %s\n", i + 1, U8(folders[i]).c_str());
      }
    }
    if (json) std::fputs(QJsonDocument(list).toJson(QJsonDocument::Indented).constData(), stdout);
    return kResultSuccess;
  }
  // Leaves before the argument counts below, which fit only set and clear; FolderRingCommand gets
  // what follows the verb.
  if (verb == "ring") return FolderRingCommand(std::vector<std::string>(args.begin() + 1, args.end()), kFoldersHelp);
  if (verb != "set" && verb != "clear")
    return UsageError("folders", "unknown action " + verb + ": list, set or clear", kFoldersHelp);
  // The verb itself counts: "set N PATH" is 3 arguments, "clear N" is 2. args[wanted] is therefore
  // the first one too many.
  const std::size_t wanted = verb == "set" ? 3 : 2;
  if (args.size() < wanted)
    return UsageError("folders", verb == "set" ? "set needs N and PATH" : "clear needs N", kFoldersHelp);
  if (args.size() > wanted) return UsageError("folders", "unexpected argument " + args[wanted], kFoldersHelp);
  const int n = FolderNumber(args[1]);
  if (n == 0)
    return UsageError("folders",
                      "no delivery folder " + args[1] + ": 1 to " + std::to_string(kMaxDistributionTargets),
                      kFoldersHelp);
  const std::size_t index = static_cast<std::size_t>(n - 1);
  if (verb == "set") {
    if (args[2].empty()) return UsageError("folders", "the PATH is empty", kFoldersHelp);
    // The tool and the clients run elsewhere: a relative path would name
    // another folder for them.
    std::string path = args[2];
    if (path[0] != '/') {
      std::error_code error;
      // lexically_normal works on the text alone: from /srv/a, ../b becomes /srv/b whether or not
      // that exists. absolute reports trouble through error instead of throwing, and error is
      // checked before the path is used.
      path = std::filesystem::absolute(path, error).lexically_normal().string();
      if (error) return Fail(kResultMissingArgument, "folders set: " + args[2]);
      std::fprintf(stderr, "veskactl folders set: the relative path %s is stored as %s\n", args[2].c_str(),
                   path.c_str());
    }
    // The list has no gaps. With 2 folders, "set 5" has index 4, which is past the end, so the
    // path is appended and becomes folder 3; "set 2" has index 1 and replaces the second.
    if (index < folders.size()) {
      folders[index] = W(path);
    } else {
      folders.push_back(W(path));
    }
  } else if (index < folders.size()) {
    // The folders behind move up by one: after "clear 2" of 3, the former folder 3 is folder 2.
    // Clearing a place past the end leaves the list as it is.
    folders.erase(folders.begin() + static_cast<std::ptrdiff_t>(index));
  }
  int changed = 0;
  const int result = manager.ChangeTargets(folders, &changed);
  if (result != kResultSuccess) return Fail(result, "folders");
  // The path may stand at a lower place than was asked for: with index 4 and 3 folders now in the
  // list, min(4, 2) picks the last one. After set the list has at least one entry, so size() - 1
  // does not wrap around.
  if (verb == "set") WarnAboutDeliveryFolder(U8(folders[std::min(index, folders.size() - 1)]));
  return kResultSuccess;
}

// ---- method ---------------------------------------------------------------

const char kMethodHelp[] =
    "usage: veskactl method get | set 0|1\n"
    "0: the clients take their modules from the delivery folders; 1: from the\n"
    "internet. set copies the common settings file into every delivery folder.\n";

// get prints the stored choice as a bare digit. set stores the new choice first and only then
// copies the settings to the folders, so a choice that cannot be stored ends the command before a
// folder is touched.
int Method(const Args& a) {
  QCommandLineParser parser;
  int code = 0;
  if (!ParseOptions(parser, "method", a, kMethodHelp, &code)) return code;
  std::vector<std::string> args;
  for (const QString& arg : parser.positionalArguments()) args.push_back(arg.toStdString());
  if (args.empty()) return UsageError("method", "no action given: get or set", kMethodHelp);
  CCommonSettingsManager settings;
  if (args[0] == "get") {
    if (args.size() > 1) return UsageError("method", "unexpected argument " + args[1], kMethodHelp);
    std::printf("%d\n", GetDistributionMethodChoice(settings));
    return kResultSuccess;
  }
  if (args[0] != "set") return UsageError("method", "unknown action " + args[0] + ": get or set", kMethodHelp);
  if (args.size() < 2) return UsageError("method", "set needs 0 or 1", kMethodHelp);
  if (args.size() > 2) return UsageError("method", "unexpected argument " + args[2], kMethodHelp);
  if (args[1] != "0" && args[1] != "1")
    return UsageError("method", "no method " + args[1] + ": 0 (folders) or 1 (internet)", kMethodHelp);
  if (!SetDistributionMethodChoice(settings, args[1] == "1" ? 1 : 0)) return Fail(kResultSettingsWriteFailed, "method");
  CDistributionTargetManager targets;
  targets.loadTargets(nullptr);
  CDistributeSettingsThread copier;
  int first = kResultSuccess;
  for (const std::wstring& folder : targets.targets()) {
    // A folder that fails does not keep the others from getting the file. Each has its line on
    // stdout, and first keeps the earliest failure for the exit code: results of 0, 29 and 35
    // return 29.
    const int result = copier.distributeSettingsTo(&folder);
    const std::wstring& cause = copier.lastCause();
    if (result != kResultSuccess && !cause.empty())
      std::printf("%s: %s (%d): %s\n", U8(folder).c_str(), ResultCodeText(result), result, U8(cause).c_str());
    else
      std::printf("%s: %s\n", U8(folder).c_str(), ResultCodeText(result));
    if (result != kResultSuccess && first == kResultSuccess) first = result;
  }
  return first;
}

// ---- check-signature ------------------------------------------------------

const char kCheckHelp[] =
    "usage: veskactl check-signature [--json] FILE...\n"
    "For each file: trusted, or the first rule it fails, in the order they are\n"
    "checked: a signature at all, the file's digest (changed after signing),\n"
    "the signer's signature, a time stamp, the chain to a trusted root (naming\n"
    "the root), the certificates' validity at the signing time, code-signing\n"
    "usage, and the publisher's organisation (naming both). --json gives an\n"
    "array of {\"file\", \"trusted\", \"rule\", \"code\", ...} for scripts. Exit 35\n"
    "when any file fails.\n";

// Scripts compare name, so changing one breaks them; text can be reworded freely.
struct RuleText {
  const char* name;  // for scripts
  const char* text;  // for people
};

RuleText TextOf(CVendorSignatureReport::Rule rule) {
  using R = CVendorSignatureReport;
  // There is no default, which lets the compiler warn about a rule that has no case. The return
  // after the switch covers a value outside the list.
  switch (rule) {
    case R::kTrusted: return {"trusted", "trusted"};
    case R::kUnreadable: return {"unreadable", "the file cannot be read"};
    case R::kUnsupported: return {"unsupported", "not a PE image, cabinet or Windows Installer file"};
    case R::kNoSignature: return {"no-signature", "no signature"};
    case R::kMalformed: return {"malformed", "the signature is not a well-formed Authenticode signature"};
    case R::kDigestMismatch: return {"digest-mismatch", "digest mismatch: the file was changed after it was signed"};
    case R::kBadSignature: return {"bad-signature", "the signer's signature does not verify"};
    case R::kTimeStamp: return {"time-stamp", "the time stamp does not verify"};
    case R::kUntrustedRoot: return {"untrusted-root", "the chain leads to a root that is not trusted"};
    case R::kTime: return {"time", "a certificate of the chain is not valid at the signing time"};
    case R::kKeyUsage: return {"key-usage", "key usage: the signer's certificate is not for code signing"};
    case R::kPublisher: return {"publisher", "publisher organisation"};
  }
  return {"malformed", "not trusted"};
}

std::string Utc(std::int64_t seconds) {
  // Takes seconds since the epoch, so 0 gives "1970-01-01T00:00:00Z"; without toUTC Qt would write
  // the local time and no Z.
  return QDateTime::fromSecsSinceEpoch(seconds).toUTC().toString(Qt::ISODate).toStdString();  // "...Z"
}

std::string HumanVerdict(const CVendorSignatureReport& r) {
  const RuleText t = TextOf(r.rule);
  if (r.rule == CVendorSignatureReport::kTrusted) return "trusted";
  std::string text = std::string("not trusted: ") + t.text;
  // These three rules carry details worth naming: the root that was reached, the time that was
  // used, and the two organisations. The others are told by their fixed text alone.
  switch (r.rule) {
    case CVendorSignatureReport::kUntrustedRoot:
      text += ": " + (r.chainRoot.empty() ? std::string("(unknown)") : U8(r.chainRoot));
      break;
    case CVendorSignatureReport::kTime:
      // Without a time stamp there is no signing time to show, so the text says that the present
      // was used.
      text += " (" + (r.timestamped ? "time stamp " + Utc(r.signingTime) : std::string("now, no time stamp")) + ")";
      break;
    case CVendorSignatureReport::kPublisher:
      text += ": the signer is not \"" + U8(r.expectedOrganisation) + "\" but \"" + U8(r.organisation) + "\"";
      break;
    default:
      break;
  }
  return text;
}

int CheckSignature(const Args& a) {
  QCommandLineParser parser;
  parser.addOption(QCommandLineOption(QStringLiteral("json")));
  int code = 0;
  if (!ParseOptions(parser, "check-signature", a, kCheckHelp, &code)) return code;
  const QStringList files = parser.positionalArguments();
  if (files.isEmpty()) return UsageError("check-signature", "no FILE given", kCheckHelp);
  const bool json = parser.isSet(QStringLiteral("json"));
  // Read once before the loop, so all files of a call are held against the same name.
  const std::wstring publisher = GetExpectedPublisherName();
  int result = kResultSuccess;
  QJsonArray list;
  for (const QString& file : files) {
    const CVendorSignatureReport r = CheckVendorSignature(file.toStdWString(), publisher);
    // One failed file is enough for a failed exit code; later files that pass do not reset it, and
    // the loop still reports each of them.
    if (r.rule != CVendorSignatureReport::kTrusted) result = kResultNotSignedByVendor;
    if (!json) {
      std::printf("%s: %s\n", file.toStdString().c_str(), HumanVerdict(r).c_str());
      continue;
    }
    // reason is the same sentence the text output prints, and rule the fixed short name. code is
    // padded to eight hex digits, so 255 would show as 0x000000ff.
    QJsonObject o{{"file", file},
                  {"trusted", r.rule == CVendorSignatureReport::kTrusted},
                  {"rule", TextOf(r.rule).name},
                  {"reason", QString::fromStdString(HumanVerdict(r))},
                  {"code", QString::fromStdWString(platform::Format(L"0x%08x", static_cast<unsigned>(r.code)))},
                  {"expectedOrganisation", QString::fromStdWString(r.expectedOrganisation)},
                  {"timestamped", r.timestamped}};
    // Members without a value are left out instead of being empty. The organisation depends on the
    // signer's subject, so a known signer without an organisation still shows an empty one.
    if (!r.signerSubject.empty()) o.insert("signer", QString::fromStdWString(r.signerSubject));
    if (!r.signerSubject.empty()) o.insert("organisation", QString::fromStdWString(r.organisation));
    if (!r.chainRoot.empty()) o.insert("root", QString::fromStdWString(r.chainRoot));
    if (r.timestamped) o.insert("signingTime", QString::fromStdString(Utc(r.signingTime)));
    list.append(o);
  }
  if (json) std::fputs(QJsonDocument(list).toJson(QJsonDocument::Indented).constData(), stdout);
  return result;
}

}  // namespace

int RunVeskactl(int argc, char** argv) {
  // Skips the program name. argc can be 0, and then the range is empty instead of starting past
  // its end.
  const Args all(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (all.empty()) return Usage(kMainHelp, false);
  const std::string command = all[0];
  const Args rest(all.begin() + 1, all.end());
  if (command == "--help" || command == "-h" || command == "help") return Usage(kMainHelp, true);
  if (command == "--version" || command == "-V" || command == "version") {
    std::printf("veskactl %s\n", VESKA_VERSION_STRING);
    return kResultSuccess;
  }

  // One row makes a command known: its name, the help that --help prints, its function and whether
  // access is checked first. kMainHelp is a separate text, so a new command needs a line there
  // too.
  struct Command {
    const char* name;
    const char* help;
    int (*run)(const Args&);
    bool machine;  // reads the machine folders (settings, hive, locks)
  } const commands[] = {
      {"search", kSearchHelp, Search, true},
      {"targets", kTargetsHelp, Targets, false},
      {"folders", kFoldersHelp, Folders, true},
      {"method", kMethodHelp, Method, true},
      {"distribute", kDistributeHelp, DistributeCommand, true},
      {"verify", kVerifyHelp, VerifyCommand, true},
      {"check-signature", kCheckHelp, CheckSignature, true},
      {"status", kStatusHelp, StatusCommand, true},
      {"prune", kPruneHelp, PruneCommand, true},
      {"config", kConfigHelp, ConfigCommand, false},
      {"alert", kAlertHelp, AlertCommand, true},
      {"history", kHistoryHelp, HistoryCommand, true},
      {"halt", kHaltHelp, HaltCommand, true},
      {"resume", kResumeHelp, ResumeCommand, true},
      {"promote", kPromoteHelp, PromoteCommand, true},
      {"rollback", kRollbackHelp, RollbackCommand, true},
      {"unpin", kUnpinHelp, UnpinCommand, true},
      {"proxy-account", kProxyAccountHelp, ProxyAccountCommand, false},
  };
  for (const Command& c : commands) {
    if (command != c.name) continue;
    // Help comes before the access check, so a user outside the administrators' group can still
    // read it.
    if (WantsHelp(rest)) return Usage(c.help, true);
    // Outside the administrators' group every answer from the machine
    // folders would be an empty one: say why instead.
    if (c.machine) {
      const CAdministratorAccess access = CAdministratorAccess::Check();
      if (access.denied) return FailBecause(kResultNotAdministrator, command, access.Advice());
    }
    // proxyAuth is declared first and so destroyed last: services is given its address below.
    CKOVAManagerProxyAuthManager proxyAuth;
    CKOVAManagerAppServices services;
    // Its own log files: a veskactl run never rotates the tool's log away.
    services.SetLogPrefix(CKOVALogger::kCommandLinePrefix);
    services.SetProxyAuthManager(&proxyAuth);
    // Made current only once the log prefix and the proxy manager are set, so the command does not
    // meet half-prepared services.
    CKOVAApp::SetCurrent(&services);
    const int result = c.run(rest);
    // services is a local object, so the current pointer is cleared before the object goes away at
    // the return.
    CKOVAApp::SetCurrent(nullptr);
    return result;
  }
  // Options placed before the command end up here, and the message says where they belong. A lone
  // "-" is treated as an unknown command, because it is only one character long.
  if (command.size() > 1 && command[0] == '-')
    std::fprintf(stderr, "veskactl: unknown option %s (the options follow the COMMAND)\n", command.c_str());
  else
    std::fprintf(stderr, "veskactl: unknown command \"%s\"\n", command.c_str());
  return Usage(kMainHelp, false);
}
