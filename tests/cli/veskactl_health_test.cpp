// Health an administrator can watch, through the real veskactl: the metrics
// file read by a real prometheus-node-exporter (textfile collector) and
// checked by promtool, the status exit codes for a stale or failed supply
// (the store's times written, never waited for), and veskactl alert with a
// recording, a hanging and a flooding AlertCommand.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "common/base/registry_keys.h"
#include "common/mutex_lock.h"
#include "manager/app/schedule_manager.h"
#include "platform/strformat.h"
#include "support/build_paths.h"
#include "support/loopback_vendor_site.h"
#include "support/program_process.h"
#include "support/reg_values.h"
#include "support/test_files.h"
#include "support/tinyproxy_process.h"
#include "veskactl_process.h"

namespace fs = std::filesystem;

namespace {

using veskactl_test::Result;

// A program's exit code and output (stdout and stderr together).
Result RunProgram(const std::string& program, const QStringList& args, const std::string& input = {}) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  return veskactl_test::RunChild(p, QString::fromStdString(program), args, input);
}

bool HaveProgram(const char* name) { return RunProgram("sh", {"-c", QString("command -v ") + name}).code == 0; }

QJsonObject ParseObject(const std::string& text) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

void SetStatusRecord(const wchar_t* key, const std::wstring& name, int result, std::int64_t time) {
  ASSERT_EQ(platform::RegWriteString(HKEY_CURRENT_USER, key, name,
                                     std::to_wstring(result) + L" " + std::to_wstring(time)),
            ERROR_SUCCESS);
}

void SetMachine(const wchar_t* name, const platform::RegValue& value) {
  ASSERT_EQ(platform::RegWriteValue(HKEY_LOCAL_MACHINE, kMonitoringKey, name, value), ERROR_SUCCESS);
}

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }
constexpr std::int64_t kDay = 86400;

class VeskactlHealthTest : public veskactl_test::VeskactlTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vendor_.Start(root_.path(), 3)) << vendor_.error;
    env_ = vendor_.env;
    ASSERT_EQ(Ctl({"targets", "add", "tavrinpro", "tavrincommon"}).code, 0);
  }
  void SetFolder(const fs::path& folder) { ASSERT_EQ(Ctl({"folders", "set", "1", folder.string()}).code, 0); }
  // A delivery folder served by a real distribution.
  fs::path Distributed(const std::string& name = "one") {
    const fs::path folder = root_.path() / "delivery" / name;
    fs::create_directories(folder.parent_path());
    SetFolder(folder);
    const Result run = Ctl({"distribute"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    return folder;
  }

  veska_test::LoopbackVendorSite vendor_;
};

// After a real distribution the metrics file is in the node exporter's
// textfile folder; a scrape of the exporter shows the samples with the
// status's values (a path with quotes, a backslash and Japanese as its
// label), no scrape error, and promtool accepts the file.
TEST_F(VeskactlHealthTest, NodeExporterScrapesTheMetricsOfARealDistribution) {
  if (!HaveProgram("prometheus-node-exporter") || !HaveProgram("promtool"))
    GTEST_SKIP() << "prometheus-node-exporter or promtool is missing (scripts/install-deps.sh installs them)";
  const fs::path textfiles = root_.path() / "textfiles";
  fs::create_directories(textfiles);
  const fs::path metrics = textfiles / "veska.prom";
  const fs::path folder = root_.path() / "delivery" / "配信 \"q\" back\\slash";
  fs::create_directories(folder.parent_path());
  SetFolder(folder);
  const Result run = Ctl({"distribute", "--metrics-file", metrics.string()});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  ASSERT_TRUE(fs::exists(metrics));
  EXPECT_EQ(fs::status(metrics).permissions() & fs::perms::others_read, fs::perms::others_read);
  for (const auto& e : fs::directory_iterator(textfiles)) EXPECT_EQ(e.path().filename(), "veska.prom");

  const std::string text = veska_test::ReadBytes(metrics);
  const Result check = RunProgram("promtool", {"check", "metrics"}, text);
  EXPECT_EQ(check.code, 0) << check.out << text;

  const QJsonObject status = ParseObject(Ctl({"status", "--json"}).out);
  const QDateTime searched = QDateTime::fromString(status["lastSearch"].toObject()["time"].toString(), Qt::ISODate);
  ASSERT_TRUE(searched.isValid());

  int port = 0;
  std::unique_ptr<veska_test::ProgramProcess> exporter;
  std::string scrape;
  for (int tries = 0; tries < 5 && scrape.empty(); ++tries) {
    port = veska_test::PickFreeLoopbackPort();
    exporter = std::make_unique<veska_test::ProgramProcess>(
        "/usr/bin/prometheus-node-exporter",
        std::vector<std::string>{"--web.listen-address=127.0.0.1:" + std::to_string(port),
                                 "--log.level=error", "--collector.disable-defaults", "--collector.textfile",
                                 "--collector.textfile.directory=" + textfiles.string()},
        std::map<std::string, std::string>{});
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/metrics";
    // Until this exporter answers (its textfile collector's own sample is
    // there), or it ended because another program took the port.
    veska_test::Eventually(
        [&] {
          const Result r = RunProgram("curl", {"-fsS", "--max-time", "10", QString::fromStdString(url)});
          if (r.code == 0 && r.out.find("\nnode_textfile_scrape_error ") != std::string::npos) scrape = r.out;
          return !scrape.empty() || exporter->WaitExit(0);
        },
        60000);
  }
  ASSERT_FALSE(scrape.empty()) << "the exporter did not answer";
  const std::string labels = "{folder=\"1\",path=\"" + root_.path().string() +
                             "/delivery/配信 \\\"q\\\" back\\\\slash\"}";
  for (const std::string& line :
       {"veska_folder_in_sync" + labels + " 1", "veska_folder_reachable" + labels + " 1",
        "veska_folder_modules" + labels + " 3", "veska_folder_last_distribution_result" + labels + " 0",
        "veska_folder_stale_level" + labels + " 0", std::string("veska_cache_modules 3"),
        std::string("veska_last_search_result 0"), std::string("veska_delivery_folders 1"),
        std::string("veska_stale_level 0"), std::string("node_textfile_scrape_error 0")})
    EXPECT_NE(scrape.find("\n" + line + "\n"), std::string::npos) << line << "\n" << scrape;
  // The times as the status store holds them (the exporter prints floats).
  auto sample = [&](const std::string& name) {
    const std::size_t at = scrape.find("\n" + name + " ");
    return at == std::string::npos ? -1.0 : std::stod(scrape.substr(at + name.size() + 2));
  };
  EXPECT_EQ(sample("veska_last_search_timestamp_seconds"), static_cast<double>(searched.toSecsSinceEpoch()));
  EXPECT_EQ(sample("veska_last_search_success_timestamp_seconds"),
            static_cast<double>(searched.toSecsSinceEpoch()));
  EXPECT_GT(sample("veska_downloaded_bytes_total"), 0.0);
  EXPECT_NE(scrape.find("# TYPE veska_downloaded_bytes_total counter"), std::string::npos);
}

// A metrics file that cannot be written is said and changes nothing else:
// the run's own result stands and the old file stays whole.
TEST_F(VeskactlHealthTest, AnUnwritableMetricsFileLeavesTheRunAndTheOldFile) {
  const fs::path folder = Distributed();
  const Result missing = Ctl({"status", "--metrics-file", (root_.path() / "no-such/veska.prom").string()});
  EXPECT_EQ(missing.code, 0) << missing.out << missing.err;
  EXPECT_NE(missing.err.find("veska.prom was not written: no such folder"), std::string::npos) << missing.err;

  // A folder that is a file for every user (root too): the old file stays.
  const fs::path textfiles = root_.path() / "textfiles";
  fs::create_directories(textfiles);
  const fs::path metrics = textfiles / "veska.prom";
  ASSERT_TRUE(veska_test::WriteBytes(metrics, "old\n"));
  const Result asFolder = Ctl({"status", "--metrics-file", (metrics / "x.prom").string()});
  EXPECT_EQ(asFolder.code, 0);
  EXPECT_NE(asFolder.err.find("was not written"), std::string::npos) << asFolder.err;
  EXPECT_EQ(veska_test::ReadBytes(metrics), "old\n");

  // The machine setting names the file when no option does.
  SetMachine(L"MetricsFile", veska_test::RegString(metrics.wstring()));
  ASSERT_EQ(Ctl({"status"}).code, 0);
  EXPECT_NE(veska_test::ReadBytes(metrics).find("veska_folder_in_sync{"), std::string::npos);
}

// Stale, failed and unconfigured supplies exit with their own codes, the
// first that holds; the ages are written into the store, and the settings
// move the limits.
TEST_F(VeskactlHealthTest, StatusExitCodesForStaleAndFailedSupplies) {
  EXPECT_EQ(Ctl({"status"}).code, 41);  // no delivery folder
  const fs::path folder = Distributed();
  ASSERT_EQ(Ctl({"status"}).code, 0);
  const std::wstring path = folder.wstring();
  struct Case {
    const char* what;
    std::int64_t searchAge, folderAge;
    int lastSearchResult;
    DWORD warningDays, criticalDays;  // 0: the defaults
    int code;
    const char* level;
  } const cases[] = {
      {"fresh", kDay, kDay, 0, 0, 0, 0, "fresh"},
      {"search 4 days", 4 * kDay, kDay, 0, 0, 0, 43, "warning"},
      {"folder 4 days", kDay, 4 * kDay, 0, 0, 0, 43, "warning"},
      {"search 8 days", 8 * kDay, kDay, 0, 0, 0, 44, "critical"},
      {"folder 8 days, search 4", 4 * kDay, 8 * kDay, 0, 0, 0, 44, "critical"},
      {"a failed search wins", 8 * kDay, 8 * kDay, 6, 0, 0, 42, "critical"},
      {"warning after 1 day", kDay + 60, 60, 0, 1, 0, 43, "warning"},
      {"critical below warning is the warning", 2 * kDay + 60, 60, 0, 1, 2, 44, "critical"},
      {"larger limits", 8 * kDay, 8 * kDay, 0, 10, 20, 0, "fresh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetMachine(L"StaleWarningDays", veska_test::RegDword(c.warningDays));
    SetMachine(L"StaleCriticalDays", veska_test::RegDword(c.criticalDays));
    const std::int64_t now = Now();
    SetStatusRecord(kStatusKey, L"LastSearch", c.lastSearchResult, now - 10);
    SetStatusRecord(kStatusKey, L"LastSearchSuccess", 0, now - c.searchAge);
    SetStatusRecord(kDeliveryResultsKey, path, 0, now - c.folderAge);
    SetStatusRecord(kDeliverySuccessesKey, path, 0, now - c.folderAge);
    const Result json = Ctl({"status", "--json"});
    EXPECT_EQ(json.code, c.code) << json.out << json.err;
    const QJsonObject s = ParseObject(json.out);
    EXPECT_EQ(s["formatVersion"].toInt(), 1);
    EXPECT_EQ(s["stale"].toObject()["level"].toString().toStdString(), c.level);
    EXPECT_EQ(s["exitCode"].toInt(), c.code);
    const Result text = Ctl({"status"});
    EXPECT_EQ(text.code, c.code);
    const bool stale = std::string(c.level) != "fresh";
    EXPECT_EQ(text.out.find(std::string("overall: ") + (stale ? "stale, " : "") + c.level + "\n") !=
                  std::string::npos,
              true)
        << text.out;
  }
  // No delivery folder wins over everything.
  ASSERT_EQ(Ctl({"folders", "clear", "1"}).code, 0);
  EXPECT_EQ(Ctl({"status"}).code, 41);
}

// A store that is missing or damaged gives no sample rather than a false
// 0 or a false "fresh", and status says "none" / "unknown".
TEST_F(VeskactlHealthTest, ADamagedStoreGivesNoSamples) {
  const fs::path folder = Distributed();
  ASSERT_EQ(platform::RegWriteString(HKEY_CURRENT_USER, kStatusKey, L"LastSearch", L"garbage"), ERROR_SUCCESS);
  ASSERT_EQ(platform::RegWriteString(HKEY_CURRENT_USER, kStatusKey, L"LastSearchSuccess", L"0 x"), ERROR_SUCCESS);
  ASSERT_EQ(platform::RegDeleteTree(HKEY_CURRENT_USER, kDeliveryResultsKey), ERROR_SUCCESS);
  ASSERT_EQ(platform::RegDeleteTree(HKEY_CURRENT_USER, kDeliverySuccessesKey), ERROR_SUCCESS);
  ASSERT_EQ(platform::RegWriteString(HKEY_CURRENT_USER, kStatusKey, L"DownloadedBytes", L"-1"), ERROR_SUCCESS);
  const Result metrics = Ctl({"status", "--prometheus"});
  EXPECT_EQ(metrics.code, 0) << metrics.out << metrics.err;
  for (const char* name :
       {"veska_last_search_timestamp_seconds ", "veska_last_search_result ", "veska_last_search_success_timestamp",
        "veska_stale_level ", "veska_downloaded_bytes_total ", "veska_folder_last_distribution_timestamp_seconds{",
        "veska_folder_last_success_timestamp_seconds{", "veska_folder_stale_level{"})
    EXPECT_EQ(metrics.out.find(std::string("\n") + name), std::string::npos) << name << "\n" << metrics.out;
  EXPECT_NE(metrics.out.find("\nveska_folder_in_sync{"), std::string::npos) << metrics.out;
  const Result text = Ctl({"status"});
  EXPECT_NE(text.out.find("last search: none\n  unknown (no success recorded)\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("overall: unknown\n"), std::string::npos) << text.out;
}

// The resident tool's next check is shown only while the tool runs (holds
// its machine-wide lock): a schedule left behind by a tool that ended is none.
TEST_F(VeskactlHealthTest, TheNextCheckOnlyWhileTheToolRuns) {
  Distributed();
  const std::int64_t next = Now() + 3600;
  ASSERT_EQ(CCheckUpdateScheduleManager().SetTime(&next), ERROR_SUCCESS);
  QJsonObject s = ParseObject(Ctl({"status", "--json"}).out);
  EXPECT_TRUE(s["nextCheck"].isNull());
  EXPECT_FALSE(s["toolRunning"].toBool());
  EXPECT_NE(Ctl({"status"}).out.find("next check: none (the resident tool is not running)\n"), std::string::npos);
  {
    CMutexLock tool;  // as the running tool holds it
    ASSERT_TRUE(tool.Lock(10000));
    s = ParseObject(Ctl({"status", "--json"}).out);
    EXPECT_TRUE(s["toolRunning"].toBool());
    EXPECT_EQ(QDateTime::fromString(s["nextCheck"].toString(), Qt::ISODate).toSecsSinceEpoch(), next);
  }
  EXPECT_TRUE(ParseObject(Ctl({"status", "--json"}).out)["nextCheck"].isNull());
}

// ---- alerts ------------------------------------------------------------

class VeskactlAlertTest : public veskactl_test::VeskactlTest {
 protected:
  Result Alert(const std::vector<std::string>& args, const std::map<std::string, std::string>& monitor = {}) {
    env_ = monitor;
    std::vector<std::string> all = {"alert"};
    all.insert(all.end(), args.begin(), args.end());
    return Ctl(all);
  }
  void SetCommand(const std::string& command) {
    ASSERT_EQ(platform::RegWriteValue(HKEY_LOCAL_MACHINE, kMonitoringKey, L"AlertCommand",
                                      veska_test::RegString(platform::FromUtf8(command))),
              ERROR_SUCCESS);
  }
  fs::path Record() const { return root_.path() / "record.txt"; }
  // The command records its environment, one NAME=value per line.
  std::map<std::string, std::string> Recorded() const {
    std::map<std::string, std::string> out;
    std::ifstream in(Record());
    for (std::string line; std::getline(in, line);) {
      const std::size_t eq = line.find('=');
      if (eq != std::string::npos && line.rfind("VESKA_ALERT_", 0) == 0) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
  }
};

// The command gets the unit, the exit status and the status JSON in its
// environment; the unit's name reaches no shell (a name with shell syntax
// runs nothing).
TEST_F(VeskactlAlertTest, TheCommandGetsTheFailureInItsEnvironment) {
  SetCommand("env > '" + Record().string() + "'; echo told the administrator");
  const std::string unit = "veska-distribute.service;touch pwned";
  const Result r = Alert({unit}, {{"MONITOR_EXIT_STATUS", "6"}, {"MONITOR_SERVICE_RESULT", "exit-code"}});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("told the administrator"), std::string::npos) << r.err;
  const auto env = Recorded();
  EXPECT_EQ(env.count("VESKA_ALERT_UNIT") ? env.at("VESKA_ALERT_UNIT") : "", unit);
  EXPECT_EQ(env.count("VESKA_ALERT_EXIT_STATUS") ? env.at("VESKA_ALERT_EXIT_STATUS") : "", "6");
  EXPECT_EQ(env.count("VESKA_ALERT_SERVICE_RESULT") ? env.at("VESKA_ALERT_SERVICE_RESULT") : "", "exit-code");
  ASSERT_EQ(env.count("VESKA_ALERT_STATUS_JSON"), 1u);
  const QJsonObject status = ParseObject(env.at("VESKA_ALERT_STATUS_JSON"));
  EXPECT_EQ(status["formatVersion"].toInt(), 1);
  EXPECT_EQ(status["exitCode"].toInt(), 41);
  EXPECT_FALSE(fs::exists(root_.path() / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
}

// A unit that succeeded is never alerted on; without a command only a line
// is written; a command in a hive others can write is not run.
TEST_F(VeskactlAlertTest, OnlyFailuresAndOnlyTheAdministratorsCommand) {
  const Result none = Alert({"veska-distribute.service"}, {{"MONITOR_EXIT_STATUS", "1"}});
  EXPECT_EQ(none.code, 0);
  EXPECT_NE(none.err.find("veska-distribute.service failed (exit status 1); no AlertCommand is configured"),
            std::string::npos)
      << none.err;

  SetCommand("env > '" + Record().string() + "'");
  for (const auto& monitor : std::vector<std::map<std::string, std::string>>{
           {{"MONITOR_SERVICE_RESULT", "success"}, {"MONITOR_EXIT_STATUS", "0"}}, {{"MONITOR_EXIT_STATUS", "0"}}}) {
    const Result ok = Alert({"veska-distribute.service"}, monitor);
    EXPECT_EQ(ok.code, 0);
    EXPECT_FALSE(fs::exists(Record())) << "alerted after a success";
  }
  EXPECT_EQ(Alert({"veska-distribute.service", "--exit-status", "0"}).code, 0);
  EXPECT_FALSE(fs::exists(Record())) << "alerted after a success";

  const std::string hive = platform::HivePath(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(::chmod(hive.c_str(), 0646), 0);
  const Result open = Alert({"veska-distribute.service", "--exit-status", "3"});
  EXPECT_FALSE(fs::exists(Record())) << "ran a command from a hive others may write";
  EXPECT_NE(open.err.find("no AlertCommand is configured"), std::string::npos) << open.err;
  ASSERT_EQ(::chmod(hive.c_str(), 0644), 0);
  EXPECT_EQ(Alert({"veska-distribute.service", "--exit-status", "3"}).code, 0);
  EXPECT_TRUE(fs::exists(Record()));
}

// A command that hangs is killed at the limit with everything it started;
// one that floods gets its output cut; one that fails makes alert fail.
TEST_F(VeskactlAlertTest, AHangingFloodingOrFailingCommandIsBounded) {
  ASSERT_EQ(platform::RegWriteValue(HKEY_LOCAL_MACHINE, kMonitoringKey, L"AlertTimeoutSeconds",
                                    veska_test::RegDword(2)),
            ERROR_SUCCESS);
  const fs::path pid = root_.path() / "child.pid";
  SetCommand("sleep 600 & echo $! > '" + pid.string() + "'; sleep 600");
  const Result hung = Alert({"veska-distribute.service", "--exit-status", "6"});
  EXPECT_EQ(hung.code, 1);
  EXPECT_NE(hung.err.find("AlertCommand was killed after 2 seconds"), std::string::npos) << hung.err;
  // The background child of the command is gone too (or a zombie no one waits for).
  std::string childPid = veska_test::ReadBytes(pid);
  while (!childPid.empty() && childPid.back() == '\n') childPid.pop_back();
  ASSERT_FALSE(childPid.empty());
  EXPECT_TRUE(veska_test::Eventually(
      [&] {
        const std::string stat = veska_test::ReadBytes("/proc/" + childPid + "/stat");
        const std::size_t paren = stat.rfind(')');
        return stat.empty() || (paren != std::string::npos && stat.substr(paren + 2, 1) == "Z");
      },
      30000));

  // Megabytes of output, then a failure: the output is cut, the failure told.
  ASSERT_EQ(platform::RegWriteValue(HKEY_LOCAL_MACHINE, kMonitoringKey, L"AlertTimeoutSeconds",
                                    veska_test::RegDword(120)),
            ERROR_SUCCESS);
  SetCommand("echo cannot send; head -c 3000000 /dev/zero | tr '\\0' x; echo; exit 3");
  const Result failed = Alert({"veska-distribute.service", "--exit-status", "6"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_NE(failed.err.find("cannot send"), std::string::npos);
  EXPECT_NE(failed.err.find("(more output was dropped)"), std::string::npos);
  EXPECT_LT(failed.err.size(), 200u * 1024u);
  EXPECT_NE(failed.err.find("AlertCommand exited with 3"), std::string::npos) << failed.err.substr(0, 300);
}

// The user units as systemd reads them: the distribution's OnFailure= names
// the alert template, whose instance is the failed unit.
TEST(VeskaUnitsTest, TheUnitsVerify) {
  if (!HaveProgram("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is missing";
  veska_test::TestRoot root;
  const fs::path units = root.path() / "units";
  fs::create_directories(units);
  fs::create_directories(root.path() / "runtime");
  ::chmod((root.path() / "runtime").c_str(), 0700);
  for (const std::string name : {"veska-distribute.service", "veska-alert@.service"}) {
    std::string text = veska_test::ReadBytes(veska_test::SourceDir() / "packaging/systemd" / (name + ".in"));
    const std::string placeholder = "@VESKA_VESKACTL_INSTALLED@";
    ASSERT_NE(text.find(placeholder), std::string::npos) << name;
    text.replace(text.find(placeholder), placeholder.size(), VESKACTL_BINARY);
    ASSERT_TRUE(veska_test::WriteBytes(units / name, text));
  }
  ASSERT_TRUE(veska_test::WriteBytes(
      units / "veska-distribute.timer",
      veska_test::ReadBytes(veska_test::SourceDir() / "packaging/systemd/veska-distribute.timer")));
  const std::string service = veska_test::ReadBytes(units / "veska-distribute.service");
  EXPECT_NE(service.find("\nOnFailure=veska-alert@%n.service\n"), std::string::npos);
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString((root.path() / "runtime").string()));
  env.insert("HOME", QString::fromStdString(root.path().string()));
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.setWorkingDirectory(QString::fromStdString(units.string()));
  // --man=no: the manual page is not installed here.
  p.start("systemd-analyze", {"--user", "--man=no", "verify", "./veska-distribute.service", "./veska-alert@.service",
                              "./veska-distribute.timer"});
  ASSERT_TRUE(p.waitForFinished(120000));
  const std::string out = p.readAll().toStdString();
  if (out.find("Failed to initialize manager") != std::string::npos) GTEST_SKIP() << "no user manager here: " << out;
  EXPECT_EQ(p.exitCode(), 0) << out;
  EXPECT_EQ(out, "") << out;
}

}  // namespace
