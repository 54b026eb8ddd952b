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
// Text is converted in blocks; the ANSI code pages are stateless, so the
// bytes are those of converting and writing each line on its own.
constexpr std::size_t kFlushChars = 32 * 1024;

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
  m_pending.append(text);
  if (m_pending.size() >= kFlushChars) Flush();
}

void CDistributionInfoFile::Flush() {
  if (m_pending.empty()) return;
  const std::string bytes = platform::WideToAnsi(m_pending);
  m_pending.clear();
  errno = 0;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size()) {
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
