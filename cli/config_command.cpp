// veskactl config: the documented registry settings, read and written
// through the registry stand-in (each change under the hive's lock).
#include <cstdio>
#include <string>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "cli/cli_common.h"
#include "cli/config_settings.h"
#include "common/base/administrator_access.h"
#include "common/base/result_codes.h"
#include "platform/access_check.h"
#include "platform/registry.h"
#include "platform/root_trust.h"

using namespace cli;

// Reads, writes, removes and lists the settings described by the table behind Settings().
// ConfigCommand first sorts the words into action, name and value, then looks up the row, checks
// access rights and only then touches the registry. The row decides the hive, the key and the form
// of the value; CheckSettingValue turns text into a stored value and ReadSettingValue does the
// reverse. Trust settings need root for both set and unset, and setting one also checks who can
// change the hive file.
const char kConfigHelp[] =
    "usage: veskactl config get NAME | set NAME VALUE | unset NAME | list [--json]\n"
    "The documented registry settings (README \"Settings\"): the user's (host names,\n"
    "schedules) in the user's hive, the machine's (trust, downloads, expansion\n"
    "limits, proxy-account pieces) in the machine hive. set checks the value as\n"
    "the programs read it (type, range, form) and refuses one they would not\n"
    "take; trust values (ExpectedPublisher, VendorRoots, ExtraCAFile) are set\n"
    "as root. get prints the stored value, or the built-in one with a note on\n"
    "stderr; unset removes the value, so the built-in one counts. list shows\n"
    "every setting, where it is kept and its value; --json as an array of\n"
    "{\"name\", \"scope\", \"key\", \"value\", \"builtIn\", \"description\"}.\n";

namespace {

std::string Scope(const SettingRow& row) { return row.machine ? "machine" : "user"; }

// For display only, in the JSON list; the registry calls take the root from RootOf and the key
// from the row separately.
std::string KeyPath(const SettingRow& row) {
  return std::string(row.machine ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\") + U8(row.key);
}

HKEY RootOf(const SettingRow& row) { return row.machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

int List(bool json) {
  QJsonArray list;
  for (const SettingRow& row : Settings()) {
    std::string value;
    // False also when a value exists but has a type that is not read. Such a setting is listed
    // like an unset one: null in the JSON, the built-in value in the table.
    const bool stored = ReadSettingValue(row, &value);
    if (json) {
      list.append(QJsonObject{{"name", row.name},
                              {"scope", QString::fromStdString(Scope(row))},
                              {"key", QString::fromStdString(KeyPath(row))},
                              {"value", stored ? QJsonValue(QString::fromStdString(value)) : QJsonValue()},
                              {"builtIn", row.builtIn},
                              {"description", row.what}});
    } else {
      // builtIn is dereferenced here, so a row without a built-in value must hold an empty string
      // and not a null pointer; it then shows as "none".
      std::printf("%-25s %-7s %s\n", row.name, Scope(row).c_str(),
                  stored ? value.c_str() : (std::string("- (built-in: ") + (*row.builtIn ? row.builtIn : "none") + ")").c_str());
    }
  }
  if (json) std::fputs(QJsonDocument(list).toJson(QJsonDocument::Indented).constData(), stdout);
  return kResultSuccess;
}

// Root takes trust values only from a hive that root alone can change.
void WarnUnlessRootsHive() {
  const std::wstring hive = platform::FromUtf8(platform::HivePath(HKEY_LOCAL_MACHINE));
  const platform::PathOwnership o = platform::OwnershipOf(hive);
  // 022 masks the write bits of group and others: mode 0644 leaves 0 and passes, 0664 leaves 020
  // and brings the warning. A hive file that is absent is warned about too.
  if (o.present && o.owner == L"root" && (o.mode & 022) == 0) return;
  std::fprintf(stderr,
               "veskactl config set: the updater (root) takes trust values only from a machine hive that root alone "
               "can change: chown root:root %s && chmod 644 %s\n",
               U8(hive).c_str(), U8(hive).c_str());
}

}  // namespace

int ConfigCommand(const Args& a) {
  std::vector<std::string> args;
  bool json = false;
  // A word starting with '-' is an unknown option only until action and name are known. In "set
  // NAME -5" two words are already collected, so "-5" becomes the value and is judged by the
  // setting's own check. --json is picked out wherever it stands, so it can never be a value.
  for (const std::string& s : a) {
    if (s == "--json") {
      json = true;
    } else if (s.size() > 1 && s[0] == '-' && args.size() < 2) {
      return UsageError("config", BadArgument(s), kConfigHelp);
    } else {
      args.push_back(s);
    }
  }
  if (args.empty()) return UsageError("config", "no action given: get, set, unset or list", kConfigHelp);
  const std::string& verb = args[0];
  if (verb == "list") {
    if (args.size() > 1) return UsageError("config", BadArgument(args[1]), kConfigHelp);
    // The list covers machine settings as well, so it needs the access check as a whole; the other
    // actions make it only when their row is a machine setting.
    const CAdministratorAccess access = CAdministratorAccess::Check();
    if (access.denied) return FailBecause(kResultNotAdministrator, "config", access.Advice());
    return List(json);
  }
  if (verb != "get" && verb != "set" && verb != "unset")
    return UsageError("config", "unknown action " + verb + ": get, set, unset or list", kConfigHelp);
  if (json) return UsageError("config", "--json goes with list", kConfigHelp);
  // Counts the action itself: "set NAME VALUE" is three words, "get NAME" and "unset NAME" two.
  // args[wanted] is therefore the first word too many.
  const std::size_t wanted = verb == "set" ? 3 : 2;
  if (args.size() < wanted)
    return UsageError("config", verb + (verb == "set" ? " needs NAME and VALUE" : " needs NAME"), kConfigHelp);
  if (args.size() > wanted) return UsageError("config", BadArgument(args[wanted]), kConfigHelp);
  const SettingRow* row = FindSetting(args[1]);
  if (!row) return UsageError("config", "no setting " + args[1] + " (veskactl config list names them)", kConfigHelp);
  if (row->machine) {
    const CAdministratorAccess access = CAdministratorAccess::Check();
    if (access.denied) return FailBecause(kResultNotAdministrator, "config", access.Advice());
  }
  // The name is spelled as in the table, not as typed, since FindSetting ignores case.
  const std::wstring name = W(row->name);
  if (verb == "get") {
    std::string value;
    if (ReadSettingValue(*row, &value)) {
      std::printf("%s\n", value.c_str());
    } else {
      // ReadSettingValue leaves a description in value when it found something it does not read,
      // and leaves it empty when nothing was found. This note tells the two apart; all notes go to
      // stderr so that stdout carries just the value.
      if (!value.empty()) std::fprintf(stderr, "veskactl config get: %s holds %s\n", row->name, value.c_str());
      std::printf("%s\n", row->builtIn);
      std::fprintf(stderr, "veskactl config get: %s is not set; the built-in value counts\n", row->name);
    }
    return kResultSuccess;
  }
  // Stays empty for unset. For set it is filled before the root check below, so a malformed trust
  // value is reported as a usage error even to a user who is not root.
  platform::RegValue value;
  if (verb == "set") {
    std::string why;
    if (!CheckSettingValue(*row, args[2], &value, &why))
      return UsageError("config", row->name + std::string(": ") + args[2] + ": " + why, kConfigHelp);
  }
  if ((row->flags & kSettingTrust) && !platform::RunsAsRoot()) {
    std::fprintf(stderr,
                 "veskactl config %s: %s decides whom the programs trust, and root's updater takes it only from "
                 "root: run it as root (sudo veskactl config %s %s ...)\n",
                 verb.c_str(), row->name, verb.c_str(), row->name);
    return kResultMissingArgument;
  }
  if (verb == "unset") {
    HKEY key = nullptr;
    // Opens the key without creating it, so unset leaves no empty key behind.
    LONG rc = RegOpenKeyExW(RootOf(*row), row->key, 0, KEY_SET_VALUE, &key);
    if (rc == ERROR_SUCCESS) {
      rc = RegDeleteValueW(key, name.c_str());
      RegCloseKey(key);
    }
    // A missing key or value already is the state asked for, so unset can be repeated without an
    // error.
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return kResultSuccess;
    if (rc != ERROR_SUCCESS)
      return FailBecause(kResultFailed, "config unset",
                         platform::SystemErrorCause(rc, platform::FromUtf8(platform::HivePath(RootOf(*row)))));
    return kResultSuccess;
  }
  const LONG rc = platform::RegWriteValue(RootOf(*row), row->key, name, value);
  if (rc != ERROR_SUCCESS)
    return FailBecause(kResultFailed, "config set",
                       platform::SystemErrorCause(rc, platform::FromUtf8(platform::HivePath(RootOf(*row)))));
  // Reached only after a successful set. The value stays written and the exit code stays 0
  // whatever the warning finds.
  if (row->flags & kSettingTrust) WarnUnlessRootsHive();
  return kResultSuccess;
}
