// veskactl alert: tells the administrator that a unit failed, by running the
// command the administrators configured (machine setting AlertCommand).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>

#include "cli/cli_common.h"
#include "cli/status_report.h"
#include "common/base/kova_app.h"
#include "common/base/result_codes.h"
#include "platform/shell_command.h"

using namespace cli;

// Turns a failed systemd unit into one run of the administrator's shell command. AlertCommand
// takes the unit and exit status from its arguments or the environment, and leaves early with
// success when the unit did not fail or no command is set. Otherwise it passes the facts on as
// VESKA_ALERT_ variables, together with a one-line status report that StatusJsonLine shrinks if
// needed. The command's output is then echoed line by line, and its outcome decides the exit code
// and what goes to stderr and the log.
const char kAlertHelp[] =
    "usage: veskactl alert UNIT [--exit-status N]\n"
    "Tells the administrator that UNIT failed: runs the machine setting\n"
    "AlertCommand with /bin/sh -c, with these environment variables:\n"
    "  VESKA_ALERT_UNIT            UNIT\n"
    "  VESKA_ALERT_EXIT_STATUS     the unit's exit status (--exit-status, else\n"
    "                              MONITOR_EXIT_STATUS from systemd; empty if unknown)\n"
    "  VESKA_ALERT_SERVICE_RESULT  systemd's MONITOR_SERVICE_RESULT (exit-code, timeout ...)\n"
    "  VESKA_ALERT_HOST            this machine's host name\n"
    "  VESKA_ALERT_STATUS_JSON     \"veskactl status --json\" in one line\n"
    "It may run for AlertTimeoutSeconds (60); then its process group is killed.\n"
    "Its output goes to the journal (the first 64 KiB). Without an AlertCommand\n"
    "only a journal line is written. A unit that succeeded is never alerted on.\n"
    "Started by veska-alert@.service, the OnFailure= of veska-distribute.service.\n"
    "Exit code: 0 when the command succeeded or none is configured, else 1.\n";

namespace {

// Keeps the status JSON within what one environment variable may hold.
constexpr int kMaxStatusJsonBytes = 100 * 1024;

// An unset variable and one set to nothing both come back as empty text, which the callers treat
// as "unknown". The null check is needed because a std::string must not be built from a null
// pointer.
std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// Collects the status afresh on each call, so AlertCommand asks for it only once it knows that a
// command will run.
std::string StatusJsonLine() {
  QJsonObject json = CStatusReport::Collect().Json();
  QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Compact);
  // The size counts UTF-8 bytes, not characters. Linux refuses to start a program when a single
  // "NAME=value" string exceeds 128 KiB, so the limit of 102,400 bytes leaves room for the name.
  if (text.size() <= kMaxStatusJsonBytes) return text.toStdString();
  // Too long: the module lists go, the states stay.
  QJsonArray folders;
  // toArray() and toObject() give copies, so editing an element would not reach json. The trimmed
  // folders are gathered in a new array that replaces the old one; cache below is written back for
  // the same reason.
  for (QJsonValueRef f : json["folders"].toArray()) {
    QJsonObject o = f.toObject();
    o.remove("modules");
    o.remove("mismatchedModules");
    folders.append(o);
  }
  json["folders"] = folders;
  QJsonObject cache = json["cache"].toObject();
  for (const char* key : {"modules", "missingModules", "moduleFolders"}) cache.remove(key);
  json["cache"] = cache;
  // Tells the reader of the JSON that the lists were dropped for size, and not that there were no
  // modules.
  json["moduleListsLeftOut"] = true;
  return QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString();
}

// The output as journal lines on stderr.
void PrintOutput(const std::string& unit, const platform::ShellCommandResult& r) {
  // Output "a\nb\n" gives the lines "a" and "b": after the second newline start equals the size
  // and the loop ends, so no blank line follows. A last line without a newline is still printed.
  std::size_t start = 0;
  while (start < r.output.size()) {
    std::size_t end = r.output.find('\n', start);
    if (end == std::string::npos) end = r.output.size();
    std::fprintf(stderr, "veskactl: alert %s: %s\n", unit.c_str(), r.output.substr(start, end - start).c_str());
    start = end + 1;
  }
  if (r.outputCut) std::fprintf(stderr, "veskactl: alert %s: (more output was dropped)\n", unit.c_str());
}

}  // namespace

int AlertCommand(const Args& a) {
  std::string unit, exitStatus = EnvText("MONITOR_EXIT_STATUS");
  // --exit-status wins over MONITOR_EXIT_STATUS and needs one to nine digits. With a missing or
  // malformed number the option falls through to the last branch and is reported itself, as is a
  // second unit name.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == "--exit-status" && i + 1 < a.size() && !a[i + 1].empty() && a[i + 1].size() <= 9 &&
        a[i + 1].find_first_not_of("0123456789") == std::string::npos) {
      exitStatus = a[++i];
    } else if (unit.empty() && !a[i].empty() && a[i][0] != '-') {
      unit = a[i];
    } else {
      return UsageError("alert", BadArgument(a[i]), kAlertHelp);
    }
  }
  if (unit.empty()) return UsageError("alert", "no UNIT given", kAlertHelp);
  const std::string serviceResult = EnvText("MONITOR_SERVICE_RESULT");
  // Either sign of success is enough to stop here, before the settings are read.
  if (serviceResult == "success" || exitStatus == "0") {
    std::fprintf(stderr, "veskactl: alert: %s succeeded; no alert\n", unit.c_str());
    return kResultSuccess;
  }
  const CMonitoringSettings settings = CMonitoringSettings::Read();
  const std::string what = unit + " failed" + (exitStatus.empty() ? "" : " (exit status " + exitStatus + ")");
  if (settings.alertCommand.empty()) {
    std::fprintf(stderr, "veskactl: alert: %s; no AlertCommand is configured\n", what.c_str());
    LogWarn(L"[alert]%s; no AlertCommand is configured", W(what));
    return kResultSuccess;
  }
  const std::vector<std::pair<std::string, std::string>> env = {
      {"VESKA_ALERT_UNIT", unit},
      {"VESKA_ALERT_EXIT_STATUS", exitStatus},
      {"VESKA_ALERT_SERVICE_RESULT", serviceResult},
      {"VESKA_ALERT_HOST", QSysInfo::machineHostName().toStdString()},
      {"VESKA_ALERT_STATUS_JSON", StatusJsonLine()},
  };
  platform::ShellCommandLimits limits;
  limits.timeoutSeconds = settings.alertTimeoutSeconds;
  const platform::ShellCommandResult r = platform::RunShellCommand(U8(settings.alertCommand), env, limits);
  PrintOutput(unit, r);
  std::string failure;
  // The order matters: an exit code says something only about a command that started and was not
  // killed for taking too long. An empty failure text afterwards means success.
  if (!r.started)
    failure = "could not be started (errno " + std::to_string(r.error) + ")";
  else if (r.timedOut)
    failure = "was killed after " + std::to_string(limits.timeoutSeconds) + " seconds";
  else if (r.exitCode != 0)
    failure = "exited with " + std::to_string(r.exitCode);
  if (failure.empty()) {
    std::fprintf(stderr, "veskactl: alert: %s; AlertCommand told\n", what.c_str());
    LogInfo(L"[alert]%s; AlertCommand succeeded", W(what));
    return kResultSuccess;
  }
  std::fprintf(stderr, "veskactl: alert: %s; AlertCommand %s\n", what.c_str(), failure.c_str());
  LogError(L"[alert]%s; AlertCommand %s", W(what), W(failure));
  return kResultFailed;
}
