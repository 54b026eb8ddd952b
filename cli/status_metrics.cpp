/*
 * Turns a collected status report into Prometheus text and can leave that text in a file for a
 * scraper. FormatStatusMetrics goes through the report family by family and feeds a builder that
 * adds each sample to the family opened last. Values the report marks as unknown are passed over,
 * which leaves their family without a sample. WriteStatusMetrics collects a fresh report, formats
 * it and puts it in place through a temporary file; ParseMetricsFile takes the path from the
 * command line.
 */
#include "cli/status_metrics.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include "cli/status_report.h"
#include "common/base/kova_app.h"
#include "platform/fileutil.h"
#include "platform/temp_file.h"

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

constexpr double kSecondsPerDay = 86400;

class CMetricsBuilder {
 public:
  // A family; its samples follow with Sample until the next family.
  void Family(const char* name, const char* help, MetricType type = MetricType::Gauge) {
    m_families.push_back(MetricFamily{name, help, type, {}});
  }
  // Works on m_families.back(), which is undefined on an empty vector, so Family has to be called
  // at least once before it.
  void Sample(double value, std::vector<ClientMetric::Label> labels = {}) {
    ClientMetric m;
    m.label = std::move(labels);
    // The serializer reads the member that goes with the family's type; a counter's value stored
    // in gauge would come out as 0.
    if (m_families.back().type == MetricType::Counter)
      m.counter.value = value;
    else
      m.gauge.value = value;
    m_families.back().metric.push_back(std::move(m));
  }
  std::string Text() const {
    std::ostringstream out;
    prometheus::TextSerializer().Serialize(out, m_families);
    return out.str();
  }

 private:
  std::vector<MetricFamily> m_families;
};

// Adds the record's time or its result code, and nothing when there is no record: a 0 in its place
// would read as 1970 or as success.
void RecordSamples(CMetricsBuilder* b, const CRunRecord& r, bool time) {
  if (r.present) b->Sample(time ? static_cast<double>(r.time) : static_cast<double>(r.result));
}

// The number matches the one the commands show, while the path still tells the folders apart after
// a removal has renumbered them.
std::vector<ClientMetric::Label> FolderLabels(const CFolderReport& f) {
  return {{"folder", std::to_string(f.number)}, {"path", platform::ToUtf8(f.path)}};
}

// What the system said, in words, for the codes a write in a folder gives.
std::string FileErrorText(LONG error) {
  switch (error) {
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
      return "no such folder";
    case ERROR_ACCESS_DENIED:
      return "permission denied";
    case ERROR_WRITE_PROTECT:
      return "read-only file system";
    case platform::ERROR_DISK_FULL:
      return "no space left on the device";
    default:
      return "error " + std::to_string(error);
  }
}

}  // namespace

std::string FormatStatusMetrics(const CStatusReport& r) {
  CMetricsBuilder b;
  b.Family("veska_last_search_timestamp_seconds", "When the last search for update information ended.");
  RecordSamples(&b, r.search, true);
  b.Family("veska_last_search_result", "The result code of the last search (0 success).");
  RecordSamples(&b, r.search, false);
  b.Family("veska_last_search_success_timestamp_seconds", "When the last successful search ended.");
  RecordSamples(&b, r.searchSuccess, true);
  b.Family("veska_last_distribute_run_timestamp_seconds", "When the last veskactl distribute run ended.");
  RecordSamples(&b, r.distributeRun, true);
  b.Family("veska_last_distribute_run_result", "The exit code of the last veskactl distribute run (0 success).");
  RecordSamples(&b, r.distributeRun, false);
  b.Family("veska_stale_warning_age_seconds", "Age of the last success from which the supply is stale (warning).");
  // The settings are in days and the metric is in seconds: 3 days become 3 * 86400 = 259200.
  b.Sample(r.settings.staleWarningDays * kSecondsPerDay);
  b.Family("veska_stale_critical_age_seconds", "Age of the last success from which the supply is stale (critical).");
  b.Sample(r.settings.staleCriticalDays * kSecondsPerDay);
  b.Family("veska_stale_level", "How stale the supply is: 0 fresh, 1 warning, 2 critical (no sample: unknown).");
  // The enum's own numbers are exported, so renumbering EStaleness would change what alert rules
  // see.
  if (r.stale != EStaleness::kUnknown) b.Sample(static_cast<double>(r.stale));
  b.Family("veska_delivery_folders", "The number of configured delivery folders.");
  b.Sample(static_cast<double>(r.folders.size()));
  b.Family("veska_cache_modules", "The modules the local cache's DistributionInfo.tbl names.");
  // A table that does not read says nothing about the modules, so the count is left out; 0 stands
  // for a table that reads and names none.
  if (r.cached.tableReads) b.Sample(static_cast<double>(r.cached.modules.size()));
  b.Family("veska_downloaded_bytes_total", "Bytes of update modules downloaded by distributions.",
           MetricType::Counter);
  if (r.downloadedKnown) b.Sample(static_cast<double>(r.downloadedBytes));

  b.Family("veska_folder_reachable", "1 when the delivery folder exists and can be listed.");
  // Reachable and in sync get a sample for each folder, 0 included, because for these two a no is
  // a known answer.
  for (const CFolderReport& f : r.folders) b.Sample(f.state.reachable ? 1 : 0, FolderLabels(f));
  b.Family("veska_folder_in_sync", "1 when the delivery folder holds the local cache's table and module folders.");
  for (const CFolderReport& f : r.folders) b.Sample(f.state.matchesCache ? 1 : 0, FolderLabels(f));
  b.Family("veska_folder_modules", "The modules the delivery folder's DistributionInfo.tbl names.");
  for (const CFolderReport& f : r.folders)
    if (f.state.tableReads) b.Sample(static_cast<double>(f.state.modules.size()), FolderLabels(f));
  b.Family("veska_folder_last_distribution_timestamp_seconds", "When the last distribution into the folder ended.");
  for (const CFolderReport& f : r.folders)
    if (f.last.present) b.Sample(static_cast<double>(f.last.time), FolderLabels(f));
  b.Family("veska_folder_last_distribution_result", "The result code of the last distribution into the folder.");
  for (const CFolderReport& f : r.folders)
    if (f.last.present) b.Sample(static_cast<double>(f.last.result), FolderLabels(f));
  b.Family("veska_folder_last_success_timestamp_seconds",
           "When the last successful distribution into the folder ended.");
  for (const CFolderReport& f : r.folders)
    if (f.lastSuccess.present) b.Sample(static_cast<double>(f.lastSuccess.time), FolderLabels(f));
  b.Family("veska_folder_stale_level", "How stale the folder is: 0 fresh, 1 warning, 2 critical.");
  for (const CFolderReport& f : r.folders)
    if (f.stale != EStaleness::kUnknown) b.Sample(static_cast<double>(f.stale), FolderLabels(f));
  return b.Text();
}

namespace cli {

bool ParseMetricsFile(const Args& a, std::size_t* i, std::string* path) {
  // An option without a path, or with an empty one, counts as no match and leaves *i in place, so
  // the caller reports --metrics-file itself as the bad argument. Given twice, the later path
  // replaces the earlier.
  if (a[*i] != "--metrics-file" || *i + 1 >= a.size() || a[*i + 1].empty()) return false;
  *path = a[++*i];
  return true;
}

bool WriteStatusMetrics(const char* command, const std::string& path) {
  const std::wstring file = path.empty() ? CMonitoringSettings::Read().metricsFile : W(path);
  if (file.empty()) return true;
  const std::string text = FormatStatusMetrics(CStatusReport::Collect());
  platform::CTempFile temp;
  // A rename is atomic only within one file system, hence the target's own folder. Each later step
  // runs only while error is still ERROR_SUCCESS, so the first failure is the one reported.
  LONG error = temp.Create(platform::FolderOf(file));
  // Readable by others: the exporter runs as a user of its own.
  if (error == ERROR_SUCCESS) error = temp.Write(text.data(), text.size());
  // Set before Commit, so the file does not appear under its final name with a mode that keeps the
  // exporter out.
  if (error == ERROR_SUCCESS) error = temp.SetMode(0644);
  if (error == ERROR_SUCCESS) error = temp.Commit(file);
  if (error == ERROR_SUCCESS) return true;
  temp.Discard();
  const std::string reason = FileErrorText(error);
  std::fprintf(stderr, "veskactl: %s: the metrics file %s was not written: %s\n", command, U8(file).c_str(),
               reason.c_str());
  LogWarn(L"[%s]The metrics file \"%s\" was not written: %s", W(command), file, W(reason));
  return false;
}

}  // namespace cli
