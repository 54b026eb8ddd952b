// The status as Prometheus text: label values escaped as the format wants
// (quotes, backslashes, newlines; UTF-8 kept), HELP and TYPE for every
// family, no sample for what is not known, and promtool's check.
#include <string>

#include <gtest/gtest.h>

#include <QProcess>

#include "cli/status_metrics.h"
#include "cli/status_report.h"

namespace {

// Checks the text FormatStatusMetrics makes from a CStatusReport filled in by hand, so no store or
// folder on disk is needed. Folder gives a report of a reachable folder with everything known, and
// the tests add it to a status, blank or fill single fields, and look for whole sample lines. The
// last test hands the text to promtool for an independent verdict.
CFolderReport Folder(int number, const std::wstring& path) {
  CFolderReport f;
  f.number = number;
  f.path = path;
  f.state.reachable = true;
  f.state.tablePresent = f.state.tableReads = f.state.matchesCache = true;
  f.state.modules = {1, 2};
  f.last = {true, 0, 1700000000};
  f.lastSuccess = f.last;
  f.stale = EStaleness::kWarning;
  return f;
}

TEST(StatusMetricsTest, LabelValuesAreEscaped) {
  CStatusReport r;
  r.folders.push_back(Folder(1, L"/srv/配信 \"a\"\\b\nc"));
  const std::string text = FormatStatusMetrics(r);
  // The leading newline ties the match to the start of a line. The newline in the path must come
  // out as a backslash and an n, or it would split the sample in two.
  EXPECT_NE(text.find("\nveska_folder_in_sync{folder=\"1\",path=\"/srv/配信 \\\"a\\\"\\\\b\\nc\"} 1\n"),
            std::string::npos)
      << text;
  // Every family has its HELP and TYPE, and every sample line belongs to one.
  std::string family;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.rfind("# HELP ", 0) == 0) {
      // The prefix is 7 characters long, so the family name runs from there to the next space.
      family = line.substr(7, line.find(' ', 7) - 7);
      continue;
    }
    if (line.rfind("# TYPE ", 0) == 0) {
      // TYPE must name the same family as the HELP line before it.
      EXPECT_EQ(line.substr(7, line.find(' ', 7) - 7), family) << line;
      continue;
    }
    // A sample belongs to the family announced last, so samples may not be mixed between families.
    EXPECT_EQ(line.rfind(family, 0), 0u) << line << " outside " << family;
  }
}

// What the store does not hold has no sample; what it holds has one.
TEST(StatusMetricsTest, UnknownsHaveNoSample) {
  CStatusReport r;
  CFolderReport f = Folder(2, L"/srv/x");
  // Default values stand for a folder with no recorded distribution.
  f.last = f.lastSuccess = {};
  f.stale = EStaleness::kUnknown;
  f.state.tableReads = false;
  r.folders.push_back(f);
  const std::string text = FormatStatusMetrics(r);
  for (const char* name : {"veska_last_search_timestamp_seconds", "veska_last_search_result",
                           "veska_last_search_success_timestamp_seconds", "veska_stale_level",
                           "veska_cache_modules", "veska_downloaded_bytes_total",
                           "veska_folder_last_distribution_timestamp_seconds", "veska_folder_modules",
                           "veska_folder_last_success_timestamp_seconds", "veska_folder_stale_level"}) {
    // A sample name is followed by a space without labels and by a brace with them, so both are
    // tried. HELP and TYPE lines do not match, as they start with a hash sign.
    EXPECT_EQ(text.find(std::string("\n") + name + " "), std::string::npos) << name;
    EXPECT_EQ(text.find(std::string("\n") + name + "{"), std::string::npos) << name;
  }
  // The count of configured folders is known even when nothing is known about the folder itself.
  EXPECT_NE(text.find("\nveska_delivery_folders 1\n"), std::string::npos) << text;

  // The same report, now with the search, staleness and download total filled in, must gain the
  // samples that were absent above.
  r.search = r.searchSuccess = {true, 0, 1700000123};
  r.stale = EStaleness::kCritical;
  r.downloadedKnown = true;
  r.downloadedBytes = 123456789;
  const std::string known = FormatStatusMetrics(r);
  EXPECT_NE(known.find("\nveska_last_search_timestamp_seconds 1700000123\n"), std::string::npos) << known;
  // kCritical is written as 2.
  EXPECT_NE(known.find("\nveska_stale_level 2\n"), std::string::npos);
  EXPECT_NE(known.find("\nveska_downloaded_bytes_total 123456789\n"), std::string::npos);
}

TEST(StatusMetricsTest, PromtoolAcceptsTheText) {
  QProcess which;
  // command is a shell builtin, so it has to run through sh; a nonzero exit skips the test.
  which.start("sh", {"-c", "command -v promtool"});
  which.waitForFinished();
  if (which.exitCode() != 0) GTEST_SKIP() << "promtool is missing (scripts/install-deps.sh installs prometheus)";
  CStatusReport r;
  r.search = r.searchSuccess = {true, 0, 1700000123};
  r.downloadedKnown = true;
  r.downloadedBytes = 42;
  // The awkward path again, this time read by promtool's own parser.
  r.folders.push_back(Folder(1, L"/srv/配信 \"a\"\\b\nc"));
  r.folders.push_back(Folder(2, L"/srv/two"));
  const std::string text = FormatStatusMetrics(r);
  QProcess p;
  // With stderr merged in, readAll below shows promtool's complaints in the failure message.
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start("promtool", {"check", "metrics"});
  p.write(text.data(), static_cast<qint64>(text.size()));
  // promtool reads its input to the end, so without this close it would keep waiting until the
  // 120-second limit.
  p.closeWriteChannel();
  ASSERT_TRUE(p.waitForFinished(120000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString() << text;
}

}  // namespace
