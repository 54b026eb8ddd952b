/*
 * Builds the distribution table as text in the ANSI code page and puts it in place in one final
 * move. The free functions turn modules and targets into markup and pass the pieces to Write and
 * WriteAscii, which collect bytes in m_pending. Flush hands that buffer to a temp file once it
 * reaches 64 KiB. The order is Create, any number of writes, then Commit; failures along the way
 * are thrown as CFileException.
 */
#include "manager/distribution/distribution_info_file.h"


#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/fileutil.h"
#include "platform/temp_file.h"

namespace distribution_info {

void WriteModuleStart(CDistributionInfoFile& file, std::wstring_view type, std::uint64_t id, std::wstring_view key,
                      std::wstring_view name, std::wstring_view lastWriteTime) {
  char idText[16];
  // Fills the digits from the last one back, which pads with zeros: 0x1a2b becomes
  // 0000000000001a2b. The array has no terminator, so it is passed on with its explicit size.
  for (int i = 15; i >= 0; --i, id >>= 4) idText[i] = "0123456789abcdef"[id & 0xf];
  file.WriteAscii("\t<NorrelModule type=\"");
  file.Write(type);
  file.WriteAscii("\">\r\n\t\t<id>");
  file.WriteAscii(std::string_view(idText, sizeof idText));
  file.WriteAscii("</id>\r\n\t\t<updateInfoKey>");
  file.Write(key);
  file.WriteAscii("</updateInfoKey>\r\n\t\t<name>");
  file.Write(name);
  file.WriteAscii("</name>\r\n\t\t<lastWriteTime>");
  file.Write(lastWriteTime);
  file.WriteAscii("</lastWriteTime>\r\n");
}

void WriteTarget(CDistributionInfoFile& file, std::wstring_view type, std::wstring_view folder, std::wstring_view name,
                 std::wstring_view version, std::wstring_view timestamp) {
  // "\t\t<target type=\"%s\" folder=\"%s\" name=\"%s\" %s %s ></target>\r\n"
  file.WriteAscii("\t\t<target type=\"");
  file.Write(type);
  file.WriteAscii("\" folder=\"");
  file.Write(folder);
  file.WriteAscii("\" name=\"");
  file.Write(name);
  file.WriteAscii("\" ");
  // An empty version or timestamp drops the whole attribute but keeps the blanks around it, as the
  // format above does. With both empty, three spaces stand between the name and the closing
  // bracket.
  if (!version.empty()) {
    file.WriteAscii("version=\"");
    file.Write(version);
    file.WriteAscii("\"");
  }
  file.WriteAscii(" ");
  if (!timestamp.empty()) {
    file.WriteAscii("timestamp=\"");
    file.Write(timestamp);
    file.WriteAscii("\"");
  }
  file.WriteAscii(" ></target>\r\n");
}

void WriteModuleEnd(CDistributionInfoFile& file) { file.WriteAscii("\t</NorrelModule>\r\n"); }

}  // namespace distribution_info

namespace {
constexpr std::size_t kFlushBytes = 64 * 1024;

// Whether the ANSI code page writes every ASCII character as its own byte
// (true of the ANSI code pages).
bool AsciiIsIdentity() {
  std::wstring ascii;
  std::string expected;
  for (int c = 1; c < 0x80; ++c) {
    ascii.push_back(static_cast<wchar_t>(c));
    expected.push_back(static_cast<char>(c));
  }
  return platform::WideToAnsi(ascii) == expected;
}

// NUL does not count as ASCII here, in line with AsciiIsIdentity, whose probe starts at 1; it goes
// through the converter. Where wchar_t is signed, the lower bound also keeps out negative values.
inline bool IsAsciiChar(wchar_t c) { return c > 0 && c < 0x80; }
}  // namespace

CDistributionInfoFile::CDistributionInfoFile() = default;
CDistributionInfoFile::~CDistributionInfoFile() = default;

void CDistributionInfoFile::Create(const std::wstring& folder) {
  // This also refuses an object whose table was already committed, because Commit leaves m_pFile
  // set: one object serves one table.
  if (m_pFile) throw CFileException(CFileException::genericException, ERROR_INVALID_PARAMETER, "file already open");
  m_pending.clear();
  m_pending.reserve(2 * kFlushBytes);
  m_asciiIdentity = AsciiIsIdentity();
  if (folder.empty()) throw CFileException(CFileException::badPath, ERROR_PATH_NOT_FOUND, "no folder");
  auto file = std::make_unique<platform::CTempFile>();
  if (const LONG rc = file->Create(folder); rc != ERROR_SUCCESS) {
    throw CFileException(rc == ERROR_PATH_NOT_FOUND ? CFileException::badPath : CFileException::genericException, rc,
                         "cannot create the distribution table");
  }
  // Taken over only after the temp file exists, so a failed Create leaves the object closed and it
  // can be called again.
  m_pFile = std::move(file);
}

bool CDistributionInfoFile::IsOpen() const { return m_pFile && !m_pFile->IsCommitted(); }

const std::wstring& CDistributionInfoFile::Path() const {
  static const std::wstring kNone;
  return m_pFile ? m_pFile->Path() : kNone;
}

void CDistributionInfoFile::Write(std::wstring_view text) {
  if (!IsOpen()) throw CFileException(CFileException::genericException, ERROR_INVALID_PARAMETER, "file not open");
  Append(text);
  if (m_pending.size() >= kFlushBytes) Flush();
}

void CDistributionInfoFile::WriteAscii(std::string_view text) {
  if (!IsOpen()) throw CFileException(CFileException::genericException, ERROR_INVALID_PARAMETER, "file not open");
  if (m_asciiIdentity) {
    m_pending.append(text);
  } else {
    // Widening char by char is correct for ASCII only, so callers must pass nothing else; other
    // text belongs in Write.
    Append(std::wstring(text.begin(), text.end()));
  }
  if (m_pending.size() >= kFlushBytes) Flush();
}

// Appends text in the ANSI code page. ASCII is copied; runs of other
// characters go through the converter. The ANSI code pages are stateless, so
// the bytes equal those of converting each line on its own.
void CDistributionInfoFile::Append(std::wstring_view text) {
  if (!m_asciiIdentity) {
    m_pending += platform::WideToAnsi(text);
    return;
  }
  // Each pass copies one ASCII run and converts the other run after it. For "ab", two kana and
  // "c", the first pass makes room for 5 bytes, keeps 2 and converts the kana together; the second
  // copies "c" and stops. Converting whole runs also keeps surrogate pairs in one piece.
  std::size_t i = 0;
  while (i < text.size()) {
    // Room for the rest as single bytes; the ASCII run is copied in one pass.
    const std::size_t at = m_pending.size();
    m_pending.resize(at + (text.size() - i));
    char* const start = m_pending.data() + at;
    char* out = start;
    while (i < text.size() && IsAsciiChar(text[i])) *out++ = static_cast<char>(text[i++]);
    m_pending.resize(at + static_cast<std::size_t>(out - start));
    if (i == text.size()) break;
    std::size_t end = i;
    while (end < text.size() && !IsAsciiChar(text[end])) ++end;
    m_pending += platform::WideToAnsi(text.substr(i, end - i));
    i = end;
  }
}

void CDistributionInfoFile::Flush() {
  if (m_pending.empty()) return;
  const LONG rc = m_pFile->Write(m_pending.data(), m_pending.size());
  // Emptied before the error is thrown, so bytes that could not be written are not sent again by a
  // later flush.
  m_pending.clear();
  if (rc != ERROR_SUCCESS) throw CFileException(CFileException::genericException, rc, "cannot write the distribution table");
}

void CDistributionInfoFile::Close() {
  if (!IsOpen()) return;
  // Only the buffer is emptied; the temp file stays open, so Commit can still follow.
  Flush();
}

void CDistributionInfoFile::Commit(const std::wstring& tablePath) {
  if (!IsOpen()) throw CFileException(CFileException::genericException, ERROR_INVALID_PARAMETER, "file not open");
  if (tablePath.empty()) throw CFileException(CFileException::badPath, ERROR_PATH_NOT_FOUND, "no table path");
  // The buffered tail must reach the temp file before the move. If this throws, the move is not
  // attempted.
  Flush();
  if (const LONG rc = m_pFile->Commit(tablePath); rc != ERROR_SUCCESS)
    throw CFileException(CFileException::genericException, rc, "cannot move the distribution table");
}
