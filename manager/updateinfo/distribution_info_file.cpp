#include "manager/updateinfo/distribution_info_file.h"

#include <cerrno>

#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/fileutil.h"

namespace distribution_info {

void AppendModuleStart(std::wstring& out, const std::wstring& type, const std::wstring& idText,
                       const std::wstring& key, const std::wstring& name, const std::wstring& lastWriteTime) {
  out.append(L"\t<NorrelModule type=\"").append(type).append(L"\">\r\n");
  out.append(L"\t\t<id>").append(idText).append(L"</id>\r\n");
  out.append(L"\t\t<updateInfoKey>").append(key).append(L"</updateInfoKey>\r\n");
  out.append(L"\t\t<name>").append(name).append(L"</name>\r\n");
  out.append(L"\t\t<lastWriteTime>").append(lastWriteTime).append(L"</lastWriteTime>\r\n");
}

void AppendTarget(std::wstring& out, const std::wstring& type, const std::wstring& folder, const std::wstring& name,
                  const std::wstring& version, const std::wstring& timestamp) {
  // "\t\t<target type=\"%s\" folder=\"%s\" name=\"%s\" %s %s ></target>\r\n"
  out.append(L"\t\t<target type=\"").append(type);
  out.append(L"\" folder=\"").append(folder);
  out.append(L"\" name=\"").append(name).append(L"\" ");
  if (!version.empty()) out.append(L"version=\"").append(version).append(L"\"");
  out.append(L" ");
  if (!timestamp.empty()) out.append(L"timestamp=\"").append(timestamp).append(L"\"");
  out.append(L" ></target>\r\n");
}

void AppendModuleEnd(std::wstring& out) { out.append(L"\t</NorrelModule>\r\n"); }

}  // namespace distribution_info

namespace {
constexpr std::size_t kFlushBytes = 64 * 1024;

// Whether the ANSI code page writes every ASCII character as its own byte
// (true of the ANSI code pages; checked once per code page).
bool AsciiIsIdentity() {
  static thread_local std::string checkedFor;
  static thread_local bool identity = false;
  if (checkedFor != platform::AnsiCodePage()) {
    std::wstring ascii;
    std::string expected;
    for (int c = 1; c < 0x80; ++c) {
      ascii.push_back(static_cast<wchar_t>(c));
      expected.push_back(static_cast<char>(c));
    }
    identity = platform::WideToAnsi(ascii) == expected;
    checkedFor = platform::AnsiCodePage();
  }
  return identity;
}

// Appends text in the ANSI code page. ASCII is copied; runs of other
// characters go through the converter. The ANSI code pages are stateless, so
// the bytes equal those of converting each line on its own.
void AppendAnsi(std::string& out, std::wstring_view text) {
  if (!AsciiIsIdentity()) {
    out += platform::WideToAnsi(text);
    return;
  }
  std::size_t i = 0;
  while (i < text.size()) {
    const wchar_t c = text[i];
    if (c > 0 && c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size() && !(text[end] > 0 && text[end] < 0x80)) ++end;
    out += platform::WideToAnsi(text.substr(i, end - i));
    i = end;
  }
}

LONG LastError() { return errno != 0 ? static_cast<LONG>(errno) : static_cast<LONG>(ERROR_ACCESS_DENIED); }
}  // namespace

CDistributionInfoFile::~CDistributionInfoFile() {
  if (m_file) std::fclose(m_file);
}

void CDistributionInfoFile::Open(const std::wstring& path) {
  if (m_file) throw CFileException(CFileException::genericException, ERROR_INVALID_PARAMETER, "file already open");
  m_pending.clear();
  if (path.empty()) throw CFileException(CFileException::badPath, ERROR_PATH_NOT_FOUND, "no file name");
  errno = 0;
  // "r+" never creates: the temporary file was made by the caller.
  m_file = std::fopen(platform::NativePath(path).c_str(), "r+b");
  if (!m_file) {
    const LONG error = LastError();
    throw CFileException(error == ERROR_FILE_NOT_FOUND ? CFileException::fileNotFound : CFileException::genericException,
                         error, "cannot open the distribution table");
  }
}

void CDistributionInfoFile::Write(std::wstring_view text) {
  if (!m_file) throw CFileException(CFileException::genericException, ERROR_INVALID_PARAMETER, "file not open");
  AppendAnsi(m_pending, text);
  if (m_pending.size() >= kFlushBytes) Flush();
}

void CDistributionInfoFile::Flush() {
  if (m_pending.empty()) return;
  errno = 0;
  const std::size_t written = std::fwrite(m_pending.data(), 1, m_pending.size(), m_file);
  const bool complete = written == m_pending.size();
  m_pending.clear();
  if (!complete) {
    throw CFileException(CFileException::genericException, LastError(), "cannot write the distribution table");
  }
}

void CDistributionInfoFile::Close() {
  if (!m_file) return;
  try {
    Flush();
  } catch (...) {
    std::fclose(m_file);
    m_file = nullptr;
    throw;
  }
  errno = 0;
  const bool flushed = std::fflush(m_file) == 0;
  const LONG flushError = flushed ? 0 : LastError();
  errno = 0;
  const bool closed = std::fclose(m_file) == 0;
  m_file = nullptr;
  if (!flushed) throw CFileException(CFileException::genericException, flushError, "cannot write the distribution table");
  if (!closed) throw CFileException(CFileException::genericException, LastError(), "cannot close the distribution table");
}
