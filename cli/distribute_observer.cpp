/*
 * Turns the callbacks of a distribution run into terminal output: one row per finished step and,
 * when stdout is a terminal, a progress bar that is erased before a row and drawn again after it.
 * Steps count from 0, first the downloads, then the cache, then the delivery folders. The public
 * callbacks and warnUntrusted lock m_mutex themselves, while printRow, drawBar and clearBar expect
 * the caller to hold it. The first real failure is kept for the exit code, and finishOutput has to
 * follow the last callback so that later output starts on a new line.
 */
#include "cli/distribute_observer.h"

#include <iostream>

#include <unistd.h>

#include "common/base/result_codes.h"
#include "manager/app/run_status_store.h"
#include "manager/distribution/distribution_step_text.h"
#include "platform/strformat.h"

namespace {

constexpr int kBarWidth = 30;
// What the signature warning says (the tool's dialog for it).
constexpr const char* kUntrustedText = "ファイルの署名検証に失敗しました。コルヴェインサポートセンターにご連絡ください。";

std::string U8(const std::wstring& s) { return platform::ToUtf8(s); }

}  // namespace

CCliDistributeObserver::CCliDistributeObserver(std::vector<std::wstring> rows, std::vector<std::wstring> folders,
                                               int moduleCount)
    : m_rows(std::move(rows)),
      m_folders(std::move(folders)),
      m_moduleCount(moduleCount),
      m_terminal(::isatty(STDOUT_FILENO) != 0) {}

void CCliDistributeObserver::onDownloadProgress(std::uint32_t total, std::uint32_t received) {
  std::lock_guard lock(m_mutex);
  m_total = total;
  m_received = received;
  drawBar();
}

void CCliDistributeObserver::onStepStarted(int step) {
  std::lock_guard lock(m_mutex);
  m_current = step;
  // Otherwise the new step would show the byte counts of the previous download.
  m_total = m_received = 0;
  drawBar();
}

void CCliDistributeObserver::onStepFinished(int step, int result) {
  std::lock_guard lock(m_mutex);
  // Steps after the downloads and the cache step are the delivery folders.
  const int folder = step - m_moduleCount - 1;
  // With 3 modules, step 4 gives folder 0 and the cache step 3 gives -1. The sign is tested before
  // the cast, which would turn -1 into a huge index.
  if (folder >= 0 && static_cast<std::size_t>(folder) < m_folders.size())
    CRunStatusStore().RecordDelivery(m_folders[static_cast<std::size_t>(folder)], result);
  printRow(step, result);
  drawBar();
}

int CCliDistributeObserver::waitStepFinished(int step, int result) {
  {
    // Released before the warning, because warnUntrusted locks the same non-recursive mutex.
    std::lock_guard lock(m_mutex);
    printRow(step, result);
  }
  if (result == kResultNotSignedByVendor) warnUntrusted("the module is not distributed");
  std::lock_guard lock(m_mutex);
  drawBar();
  return kResultSuccess;
}

int CCliDistributeObserver::waitClientModuleUntrusted() {
  warnUntrusted("the client tool's module is not distributed, and no delivery folder is served");
  return kResultSuccess;
}

void CCliDistributeObserver::warnUntrusted(const std::string& what) {
  // Held while waiting for Enter, so no other callback can draw over the prompt; they block until
  // it is answered.
  std::lock_guard lock(m_mutex);
  clearBar();
  // Tests stdin, not stdout: the prompt goes to stderr and still works when stdout is redirected.
  if (::isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "%s\nveskactl: %s. Press Enter to go on: ", kUntrustedText, what.c_str());
    std::fflush(stderr);
    std::string line;
    std::getline(std::cin, line);
  } else {
    std::fprintf(stderr, "%s\nveskactl: %s (no terminal to ask on: answered as skip).\n", kUntrustedText,
                 what.c_str());
  }
}

void CCliDistributeObserver::printRow(int step, int result) {
  clearBar();
  ++m_finished;
  m_current = -1;
  // A folder left for the pilot ring's soak or pinned by a rollback did not fail.
  const bool left = result == kResultWaitingForSoak || result == kResultFolderPinned;
  if (result != kResultSuccess && !left && m_firstFailure == kResultSuccess) m_firstFailure = result;
  const std::size_t index = static_cast<std::size_t>(step);
  // A step without a row, including a negative one, which the cast makes huge, gets a generic
  // text.
  const std::wstring row = index < m_rows.size() ? m_rows[index] : platform::Format(L"step %d", step);
  const int folder = step - m_moduleCount - 1;
  const std::wstring folderPath =
      folder >= 0 && static_cast<std::size_t>(folder) < m_folders.size() ? m_folders[static_cast<std::size_t>(folder)]
                                                                         : std::wstring();
  // What the system or libcurl said, and where, after the step's own text.
  const std::wstring cause = TakeCause();
  const std::string because = result != kResultSuccess && !cause.empty() ? ": " + U8(cause) : std::string();
  std::printf("[%d/%zu] %s\t%s (%d)%s\n", step + 1, m_rows.size(), U8(row).c_str(),
              U8(DistributionResultText(result, folderPath)).c_str(), result, because.c_str());
  std::fflush(stdout);
}

void CCliDistributeObserver::drawBar() {
  if (!m_terminal || m_rows.empty()) return;
  const int total = static_cast<int>(m_rows.size());
  // Integer arithmetic: 2 of 6 steps give 10 '#', 20 '-' and 33%. The empty-rows test above
  // prevents a division by zero, and m_finished must not exceed total or the count of '-' would go
  // negative.
  const int filled = m_finished * kBarWidth / total;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarWidth - filled), '-');
  std::string line = "\r\033[K[" + bar + "] " + std::to_string(m_finished * 100 / total) + "%";
  if (m_current >= 0 && static_cast<std::size_t>(m_current) < m_rows.size() && m_finished < total) {
    line += "  " + U8(m_rows[static_cast<std::size_t>(m_current)]);
    if (m_total > 0) line += "  " + std::to_string(m_received / 1024) + "/" + std::to_string(m_total / 1024) + " KB";
  }
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  m_barShown = true;
}

void CCliDistributeObserver::clearBar() {
  // Without a bar nothing is written, which keeps escape sequences out of redirected output.
  if (!m_barShown) return;
  std::fputs("\r\033[K", stdout);
  m_barShown = false;
}

int CCliDistributeObserver::firstFailure() const {
  std::lock_guard lock(m_mutex);
  return m_firstFailure;
}

int CCliDistributeObserver::stepsFinished() const {
  std::lock_guard lock(m_mutex);
  return m_finished;
}

void CCliDistributeObserver::finishOutput() {
  std::lock_guard lock(m_mutex);
  // Unlike clearBar this leaves the last bar visible. A second call does nothing.
  if (m_barShown) {
    std::fputs("\n", stdout);
    std::fflush(stdout);
    m_barShown = false;
  }
}
