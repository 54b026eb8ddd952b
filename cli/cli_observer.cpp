#include "cli/cli_observer.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <utility>

#include <termios.h>
#include <unistd.h>

#include "cli/cli_common.h"
#include "common/base/result_codes.h"
#include "platform/strformat.h"

namespace cli {

bool ReadTerminalLine(const std::string& prompt, bool hidden, std::string* out) {
  termios old{};
  const bool restore = hidden && ::tcgetattr(STDIN_FILENO, &old) == 0;
  if (restore) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  const bool ok = static_cast<bool>(std::getline(std::cin, *out));
  if (restore) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
    std::fputc('\n', stderr);
  }
  return ok;
}

}  // namespace cli

using cli::ReadTerminalLine;

void CCliObserver::onSearchProgress(std::uint32_t total, std::uint32_t processed) {
  // The search ends with (1, 1), which only says "done": shown as the count
  // of keys it went through, so the lines read 0/3, 1/3, 2/3, 3/3.
  if (processed < total) {
    m_searchTotal = total;
  } else if (m_searchTotal > 0) {
    total = processed = m_searchTotal;
  }
  std::fprintf(stderr, "search: %u/%u\n", processed, total);
}

void CCliObserver::onDownloadProgress(std::uint32_t total, std::uint32_t received) {
  // Byte counts only for someone watching: in a journal or a log file they
  // would be a flood of lines per download.
  static const bool terminal = ::isatty(STDERR_FILENO) != 0;
  if (terminal) std::fprintf(stderr, "download: %u/%u bytes\n", received, total);
}

void CCliObserver::onFailed(int result) { End(result); }
void CCliObserver::onDone() { End(kResultSuccess); }
void CCliObserver::onCancelled() { End(kResultCancelled); }

int CCliObserver::askProxyAccount(std::wstring* userName, std::wstring* password, int* rememberPassword) {
  if (!::isatty(STDIN_FILENO)) {
    // Cancelled as a dialog would be (the download then fails with 5); 34
    // would mean the owner gave up and the job ends without a report.
    m_proxyRefused = true;
    return kResultDialogCancelled;
  }
  std::string user;
  std::string pass;
  if (!ReadTerminalLine("Proxy user name [" + platform::ToUtf8(*userName) + "]: ", false, &user))
    return kResultDialogCancelled;
  if (!ReadTerminalLine("Proxy password: ", true, &pass)) return kResultDialogCancelled;
  if (!user.empty()) *userName = platform::FromUtf8(user);
  *password = platform::FromUtf8(pass);
  if (rememberPassword) *rememberPassword = 0;
  return kResultSuccess;
}

void CCliObserver::onCause(const std::wstring& cause) {
  std::lock_guard lock(m_causeMutex);
  m_cause = cause;
}

std::wstring CCliObserver::TakeCause() {
  std::lock_guard lock(m_causeMutex);
  return std::exchange(m_cause, std::wstring());
}

int CCliObserver::WaitForEnd() {
  std::unique_lock lock(m_mutex);
  m_ended.wait(lock, [this] { return m_done; });
  return m_result;
}

void CCliObserver::End(int result) {
  std::lock_guard lock(m_mutex);
  if (m_done) return;
  m_done = true;
  m_result = result;
  m_ended.notify_all();
}
