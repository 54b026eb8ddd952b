// veskactl status: where things stand, without a search.
#include <cstdio>
#include <string>

#include <QJsonDocument>

#include "cli/cli_common.h"
#include "cli/status_metrics.h"
#include "cli/status_report.h"

using namespace cli;

const char kStatusHelp[] =
    "usage: veskactl status [--json | --prometheus] [--metrics-file PATH]\n"
    "Where things stand, without a search: the last search and its result, the\n"
    "next check of the resident tool (while it runs), the target products, the\n"
    "modules of the local cache and its DistributionInfo.tbl, and for each\n"
    "delivery folder whether it is reachable, its table, the modules it names,\n"
    "whether it matches the local cache (the same table, module folders with the\n"
    "same files and sizes; verify is the deep check), the result of the last\n"
    "distribution into it and whether it is stale: its last successful\n"
    "distribution (and the last successful search) older than the machine\n"
    "settings StaleWarningDays (3) or StaleCriticalDays (7); and the self-update\n"
    "that Renewgate refused last, with the check that refused it.\n"
    "--json prints one object (\"formatVersion\": 1); its fields are listed in\n"
    "the README. --prometheus prints the state as Prometheus metrics;\n"
    "--metrics-file PATH (or the machine setting MetricsFile) also writes them\n"
    "to PATH, replacing it atomically.\n"
    "Exit code, the first that holds:\n"
    "  41  no delivery folder is configured\n"
    "  42  the last search failed\n"
    "  44  stale: a last success older than StaleCriticalDays\n"
    "  43  stale: a last success older than StaleWarningDays\n"
    "   1  a delivery folder differs from the local cache\n"
    "   0  every delivery folder matches the local cache\n";

// Parses all arguments before anything is collected, so bad use ends without reading a store or a
// folder. The report is collected once for the printed output and the exit code;
// WriteStatusMetrics collects its own, so the metrics file can show a slightly later state than
// stdout.
int StatusCommand(const Args& a) {
  enum { kText, kJson, kPrometheus } format = kText;
  std::string metricsFile;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // A format can be chosen only while format is still kText. A second one, even the same again,
    // matches neither branch and ends in the usage error: --json --prometheus is refused at
    // --prometheus.
    if (a[i] == "--json" && format == kText) {
      format = kJson;
    } else if (a[i] == "--prometheus" && format == kText) {
      format = kPrometheus;
    } else if (ParseMetricsFile(a, &i, &metricsFile)) {
      // i now stands on the path, and the loop's ++i steps past it.
      continue;
    } else {
      return UsageError("status", BadArgument(a[i]), kStatusHelp);
    }
  }
  const CStatusReport report = CStatusReport::Collect();
  if (format == kJson)
    std::fputs(QJsonDocument(report.Json()).toJson(QJsonDocument::Indented).constData(), stdout);
  else if (format == kPrometheus)
    std::fputs(FormatStatusMetrics(report).c_str(), stdout);
  else
    std::fputs(report.Text().c_str(), stdout);
  // Sends the report out before the metrics file is tried, so a message about that file on stderr
  // comes after the whole report even when stdout is a buffered pipe.
  std::fflush(stdout);
  WriteStatusMetrics("status", metricsFile);
  return report.ExitCode();
}
