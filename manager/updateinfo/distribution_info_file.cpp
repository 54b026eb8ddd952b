#include "manager/updateinfo/distribution_info_file.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/fileutil.h"
#include "platform/temp_file.h"

namespace {

inline bool IsAsciiChar(wchar_t c) { return c > 0 && c < 0x80; }

// Copies the ASCII characters at the start of text (at most room of them) to
// out as bytes; returns how many.
std::size_t NarrowAscii(std::wstring_view text, char* out, std::size_t room) {
  const std::size_t limit = text.size() < room ? text.size() : room;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Eight characters at a time while all of them are ASCII.
  static_assert(sizeof(wchar_t) == 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_set1_epi32(0x80);
  while (i + 8 <= limit) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + 4));
    const __m128i ok = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(a, zero), _mm_cmplt_epi32(a, top)),
                                     _mm_and_si128(_mm_cmpgt_epi32(b, zero), _mm_cmplt_epi32(b, top)));
    if (_mm_movemask_epi8(ok) != 0xFFFF) break;
    const __m128i words = _mm_packs_epi32(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
    i += 8;
  }
#endif
  while (i < limit && IsAsciiChar(text[i])) {
    out[i] = static_cast<char>(text[i]);
    ++i;
  }
  return i;
}

}  // namespace

namespace distribution_info {

namespace {

// The bytes of one module's lines in the ANSI code page, put together in a
// buffer on the stack and handed to the file in one write. ASCII is copied
// when the code page keeps it; other text goes through the converter run by
// run (the ANSI code pages are stateless, so the bytes equal those of
// converting each value whole).
class CLineBytes {
 public:
  CLineBytes() : m_asciiKept(platform::AnsiKeepsAscii()) {}
  CLineBytes(const CLineBytes&) = delete;
  CLineBytes& operator=(const CLineBytes&) = delete;

  // The table's own markup (ASCII).
  void Markup(std::string_view text) {
    if (m_asciiKept) {
      Put(text.data(), text.size());
    } else {
      m_scratch.clear();
      platform::AppendWideToAnsi(std::wstring(text.begin(), text.end()), m_scratch);
      Put(m_scratch.data(), m_scratch.size());
    }
  }

  // A value.
  void Text(std::wstring_view text) {
    if (!m_asciiKept) {
      m_scratch.clear();
      platform::AppendWideToAnsi(text, m_scratch);
      Put(m_scratch.data(), m_scratch.size());
      return;
    }
    std::size_t i = 0;
    while (i < text.size()) {
      if (!m_spilled && text.size() - i <= Room()) {
        const std::size_t n = NarrowAscii(text.substr(i), m_end, Room());
        m_end += n;
        i += n;
      } else {
        const std::size_t from = i;
        while (i < text.size() && IsAsciiChar(text[i])) ++i;
        m_scratch.assign(text.begin() + static_cast<std::ptrdiff_t>(from), text.begin() + static_cast<std::ptrdiff_t>(i));
        Put(m_scratch.data(), m_scratch.size());
      }
      if (i == text.size()) break;
      std::size_t end = i;
      while (end < text.size() && !IsAsciiChar(text[end])) ++end;
      m_scratch.clear();
      platform::AppendWideToAnsi(text.substr(i, end - i), m_scratch);
      Put(m_scratch.data(), m_scratch.size());
      i = end;
    }
  }

  void WriteTo(CDistributionInfoFile& file) const {
    file.WriteBytes(m_spilled ? std::string_view(m_spill)
                              : std::string_view(m_stack, static_cast<std::size_t>(m_end - m_stack)));
  }

 private:
  std::size_t Room() const { return static_cast<std::size_t>(m_stack + sizeof m_stack - m_end); }

  void Put(const char* bytes, std::size_t n) {
    if (!m_spilled && n <= Room()) {
      std::memcpy(m_end, bytes, n);
      m_end += n;
      return;
    }
    // Longer than the stack buffer: the rest goes to the heap.
    if (!m_spilled) {
      m_spill.assign(m_stack, m_end);
      m_spilled = true;
    }
    m_spill.append(bytes, n);
  }

  char m_stack[1024];
  char* m_end = m_stack;
  bool m_spilled = false;
  std::string m_spill;
  std::string m_scratch;  // converted runs
  const bool m_asciiKept;
};

}  // namespace

void WriteModuleStart(CDistributionInfoFile& file, std::wstring_view type, std::uint64_t id, std::wstring_view key,
                      std::wstring_view name, std::wstring_view lastWriteTime) {
  char idText[16];
  for (int i = 15; i >= 0; --i, id >>= 4) idText[i] = "0123456789abcdef"[id & 0xf];
  CLineBytes line;
  line.Markup("\t<NorrelModule type=\"");
  line.Text(type);
  line.Markup("\">\r\n\t\t<id>");
  line.Markup(std::string_view(idText, sizeof idText));
  line.Markup("</id>\r\n\t\t<updateInfoKey>");
  line.Text(key);
  line.Markup("</updateInfoKey>\r\n\t\t<name>");
  line.Text(name);
  line.Markup("</name>\r\n\t\t<lastWriteTime>");
  line.Text(lastWriteTime);
  line.Markup("</lastWriteTime>\r\n");
  line.WriteTo(file);
}

void WriteTarget(CDistributionInfoFile& file, std::wstring_view type, std::wstring_view folder, std::wstring_view name,
                 std::wstring_view version, std::wstring_view timestamp) {
  // "\t\t<target type=\"%s\" folder=\"%s\" name=\"%s\" %s %s ></target>\r\n"
  CLineBytes line;
  line.Markup("\t\t<target type=\"");
  line.Text(type);
  line.Markup("\" folder=\"");
  line.Text(folder);
  line.Markup("\" name=\"");
  line.Text(name);
  line.Markup("\" ");
  if (!version.empty()) {
    line.Markup("version=\"");
    line.Text(version);
    line.Markup("\"");
  }
  line.Markup(" ");
  if (!timestamp.empty()) {
    line.Markup("timestamp=\"");
    line.Text(timestamp);
    line.Markup("\"");
  }
  line.Markup(" ></target>\r\n");
  line.WriteTo(file);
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

}  // namespace

CDistributionInfoFile::CDistributionInfoFile() = default;
CDistributionInfoFile::~CDistributionInfoFile() = default;

void CDistributionInfoFile::Create(const std::wstring& folder) {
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

void CDistributionInfoFile::WriteBytes(std::string_view bytes) {
  if (!IsOpen()) throw CFileException(CFileException::genericException, ERROR_INVALID_PARAMETER, "file not open");
  m_pending.append(bytes);
  if (m_pending.size() >= kFlushBytes) Flush();
}

void CDistributionInfoFile::WriteAscii(std::string_view text) {
  if (!IsOpen()) throw CFileException(CFileException::genericException, ERROR_INVALID_PARAMETER, "file not open");
  if (m_asciiIdentity) {
    m_pending.append(text);
  } else {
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
  std::size_t i = 0;
  while (i < text.size()) {
    // An ASCII run is narrowed on the stack and appended a block at a time.
    char block[256];
    const std::size_t n = NarrowAscii(text.substr(i), block, sizeof block);
    i += n;
    m_pending.append(block, n);
    if (i == text.size() || n == sizeof block) continue;
    std::size_t end = i;
    while (end < text.size() && !IsAsciiChar(text[end])) ++end;
    platform::AppendWideToAnsi(text.substr(i, end - i), m_pending);
    i = end;
  }
}

void CDistributionInfoFile::Flush() {
  if (m_pending.empty()) return;
  const LONG rc = m_pFile->Write(m_pending.data(), m_pending.size());
  m_pending.clear();
  if (rc != ERROR_SUCCESS) throw CFileException(CFileException::genericException, rc, "cannot write the distribution table");
}

void CDistributionInfoFile::Close() {
  if (!IsOpen()) return;
  Flush();
}

void CDistributionInfoFile::Commit(const std::wstring& tablePath) {
  if (!IsOpen()) throw CFileException(CFileException::genericException, ERROR_INVALID_PARAMETER, "file not open");
  if (tablePath.empty()) throw CFileException(CFileException::badPath, ERROR_PATH_NOT_FOUND, "no table path");
  Flush();
  if (const LONG rc = m_pFile->Commit(tablePath); rc != ERROR_SUCCESS)
    throw CFileException(CFileException::genericException, rc, "cannot move the distribution table");
}
