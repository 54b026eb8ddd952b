// CCliDistributeObserver: a distribution run on the terminal. One row per
// step as the progress list shows it (the step's text and its result
// text); on a terminal a progress bar below the rows, otherwise plain lines.
// The warning of a file whose signature is not valid waits for Enter on a
// terminal; without one it is answered at once (the module is skipped
// either way) and the row says so.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "cli/cli_observer.h"

class CCliDistributeObserver : public CCliObserver {
 public:
  // rows: the text of each step in step order; folders: the delivery
  // folders (rows n + 1 ...) for the text of result 23.
  CCliDistributeObserver(std::vector<std::wstring> rows, std::vector<std::wstring> folders, int moduleCount);

  void onDownloadProgress(std::uint32_t total, std::uint32_t received) override;
  void onStepStarted(int step) override;
  void onStepFinished(int step, int result) override;
  int waitStepFinished(int step, int result) override;
  int waitClientModuleUntrusted() override;

  // The result of the first step that failed, 0 when none did.
  int firstFailure() const;
  int stepsFinished() const;
  // Ends the progress bar's line (after the run).
  void finishOutput();

 private:
  void printRow(int step, int result);
  void drawBar();
  void clearBar();
  void warnUntrusted(const std::string& what);

  const std::vector<std::wstring> m_rows;
  const std::vector<std::wstring> m_folders;
  const int m_moduleCount;
  const bool m_terminal;  // stdout is a terminal: draw the bar
  mutable std::mutex m_mutex;
  int m_finished = 0;
  int m_current = -1;
  int m_firstFailure = 0;
  std::uint32_t m_total = 0;
  std::uint32_t m_received = 0;
  bool m_barShown = false;
};
