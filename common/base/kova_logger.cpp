#include "common/base/kova_logger.h"

#include <ctime>
#include <string>
#include <string_view>
#include <utility>

#include "common/base/result_codes.h"
#include "platform/codepage.h"
#include "platform/fileutil.h"
#include "platform/local_time.h"
#include "platform/log_files.h"

namespace {

constexpr int kLastFileNumber = 10;
// How long a start waits for another process's rotation of the same folder.
constexpr unsigned kRotationWaitMs = 2000;

const wchar_t kHttpStart[] = L"----------Http Reponse Start----------";
const wchar_t kHttpEnd[] = L"----------Http Response End----------";

constexpr std::size_t kBurstBytes = 64 * 1024;

// The burst open on this thread, if any.
thread_local CKOVALogger::CBurst* t_burst = nullptr;

// The stamp of the current second, made once per second and thread.
const std::wstring& LocalTimeStamp() {
  thread_local std::time_t stampedAt = -1;
  thread_local std::wstring stamp;
  const std::time_t now = std::time(nullptr);
  if (now != stampedAt) {
    std::tm tm{};
    stamp.clear();
    if (ToLocalTm(now, &tm)) {
      wchar_t buf[64];
      const std::size_t n = std::wcsftime(buf, 64, L"%Y/%m/%d %H:%M:%S ", &tm);
      stamp.assign(buf, n);
    }
    stampedAt = now;
  }
  return stamp;
}

// Appends a line's log bytes: stamp, tag, text and CRLF in the ANSI code
// page. Where the code page keeps ASCII (the stamp, the tags and the line
// end are ASCII) each piece is converted where it lands; otherwise the line
// is converted whole.
void AppendLineBytes(std::string& out, std::wstring_view stamp, const std::wstring& tag, std::wstring_view text) {
  if (platform::AnsiKeepsAscii()) {
    platform::AppendWideToAnsi(stamp, out);
    platform::AppendWideToAnsi(tag, out);
    platform::AppendWideToAnsi(text, out);
    out += "\r\n";
    return;
  }
  std::wstring line(stamp);
  line += tag;
  line += text;
  line += L"\r\n";
  platform::AppendWideToAnsi(line, out);
}

}  // namespace

CKOVALogger::CKOVALogger(const std::wstring& folder, const std::wstring& prefix) : m_folder(folder), m_prefix(prefix) {}

CKOVALogger::CBurst::CBurst(CKOVALogger* logger, Mode mode) {
  if (!logger || t_burst) return;
  m_logger = logger;
  m_hold = mode == Hold;
  t_burst = this;
}

std::string CKOVALogger::CBurst::Take() { return std::exchange(m_bytes, std::string()); }

CKOVALogger::CBurst::~CBurst() {
  if (!m_logger) return;
  t_burst = nullptr;
  m_logger->Flush(m_bytes);
}

int CKOVALogger::Flush(std::string& bytes) {
  if (bytes.empty()) return 0;
  const int fd = m_fd.load();
  const bool ok = fd >= 0 && platform::AppendToFile(fd, bytes.data(), bytes.size());
  bytes.clear();
  return ok ? 0 : 1;
}

CKOVALogger::~CKOVALogger() {
  int fd = m_fd.exchange(-1);
  platform::CloseFileHandle(fd);
}

void CKOVALogger::SetEnabled(BOOL enabled) { m_enabled = enabled; }

BOOL CKOVALogger::IsEnabled() const { return m_enabled; }

void CKOVALogger::SetDebug(BOOL debug) { m_debug = debug; }

BOOL CKOVALogger::IsDebug() const { return m_debug; }

int CKOVALogger::WriteBlankLine(BOOL withTime) { return WriteLine(LevelNone, withTime, L""); }

int CKOVALogger::WriteLine(int level, BOOL withTime, const wchar_t* text) {
  if (!IsEnabled()) return 0;
  if (!text) return kResultMissingArgument;
  try {
    int rc = GetFile();
    if (rc != 0) return rc;
    int fd = m_fd.load();
    if (fd < 0) return 1;
    CBurst* burst = t_burst;
    if (burst && burst->m_logger != this) burst = nullptr;
    // The line's bytes go straight to the end of the burst's, or of this
    // thread's line buffer; a failure takes them back off.
    thread_local std::string t_line;
    std::string& out = burst ? burst->m_bytes : t_line;
    if (!burst) t_line.clear();
    const std::size_t at = out.size();
    try {
      AppendLineBytes(out, withTime ? LocalTimeStamp() : std::wstring_view(), GetLevelTag(level), text);
    } catch (...) {
      out.resize(at);
      throw;
    }
    if (burst) {
      if (burst->m_hold) return 0;
      if (level == LevelWarn || level == LevelError || burst->m_bytes.size() >= kBurstBytes)
        return Flush(burst->m_bytes);
      return 0;
    }
    return platform::AppendToFile(fd, t_line.data(), t_line.size()) ? 0 : 1;
  } catch (...) {
    return 1;
  }
}

int CKOVALogger::GetFile() {
  if (m_fd.load() >= 0) return 0;
  std::lock_guard<std::mutex> lock(m_openMutex);
  if (m_fd.load() >= 0) return 0;
  // Keep the previous runs as 01..10 (01 the most recent). The file that goes
  // is number 10, unless another process of ours still writes it: then the
  // oldest file that no one writes goes, and the files above it keep their
  // numbers. A file someone writes may move up a number (its writer goes on
  // writing it there), but is never deleted or written over.
  const platform::CLogRotationLock rotation(m_folder, kRotationWaitMs);
  int free = -1;  // the highest number that is missing or may go
  for (int n = kLastFileNumber; n >= 0 && free < 0; --n) {
    const std::wstring path = GetFilePath(n);
    if (path.empty()) return 1;
    if (!platform::FileExists(path) || !platform::IsLogFileInUse(path)) free = n;
  }
  if (free >= 0) {
    if (platform::FileExists(GetFilePath(free))) platform::DeleteFileW(GetFilePath(free));
    for (int n = free - 1; n >= 0; --n) {
      const std::wstring path = GetFilePath(n);
      if (platform::FileExists(path) && !platform::MoveFileW(path, GetFilePath(n + 1))) return 1;
    }
  }
  // Every number is still written by another process: this run's lines go
  // after those of number 00 (each line is one write, so lines never mix).
  std::wstring current = GetFilePath(0);
  const int fd = free >= 0 ? platform::CreateLogFile(current) : platform::OpenLogFileForAppending(current);
  if (fd >= 0) m_fd.store(fd);
  m_currentPath = current;
  return 0;
}

std::wstring CKOVALogger::GetFilePath(int number) const {
  if (m_folder.empty() || m_prefix.empty()) return std::wstring();
  return platform::JoinPath(m_folder, GetFileName(number));
}

std::wstring CKOVALogger::GetFileName(int number) const { return platform::Format(L"%s%02d.log", m_prefix, number); }

std::wstring CKOVALogger::GetLevelTag(int level) const {
  switch (level) {
    case LevelInfo: return L"[INFO]";
    case LevelWarn: return L"[WARN]";
    case LevelError: return L"[ERROR]";
    case LevelDebug: return L"[DEBUG]";
    default: return std::wstring();
  }
}

int CKOVALogger::WriteHttpResponse(const wchar_t* responseHeaders) {
  int rc = WriteLine(LevelNone, FALSE, kHttpStart);
  if (rc != 0) return rc;
  if (!responseHeaders) return kResultMissingArgument;
  std::wstring_view text(responseHeaders);
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == L'\r' || text[pos] == L'\n')) ++pos;
    if (pos >= text.size()) break;
    std::size_t end = text.find_first_of(L"\r\n", pos);
    if (end == std::wstring_view::npos) end = text.size();
    std::wstring line(text.substr(pos, end - pos));
    if (IsLoggedHttpLine(line)) WriteLine(LevelNone, FALSE, line.c_str());
    pos = end;
  }
  return WriteLine(LevelNone, FALSE, kHttpEnd);
}

BOOL CKOVALogger::IsLoggedHttpLine(const std::wstring& line) {
  if (line.compare(0, 5, L"HTTP/") == 0) return TRUE;
  return IsLoggedHttpHeader(GetHttpHeaderName(line));
}

std::wstring CKOVALogger::GetHttpHeaderName(const std::wstring& line) const {
  std::size_t colon = line.find(L':');
  if (colon == std::wstring::npos || colon == 0) return std::wstring();
  return line.substr(0, colon);
}

BOOL CKOVALogger::IsLoggedHttpHeader(const std::wstring& name) const {
  return m_loggedHeaderNames.count(name) ? TRUE : FALSE;
}
