// DistributionInfo.tbl: the table of update modules that the client tool on
// each user's PC reads from a delivery folder. Every byte is fixed: CR LF line
// ends, tab indentation, values inserted as they are (no escaping), text in
// the ANSI code page.
//
// CDistributionInfoFile is the open output file; the Append* functions build
// the table's lines as UTF-16 text.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace distribution_info {

inline constexpr const wchar_t* kFileName = L"DistributionInfo.tbl";
inline constexpr const wchar_t* kFirstLine = L"<tavrinOnlineUpdate>\r\n";
inline constexpr const wchar_t* kLastLine = L"</tavrinOnlineUpdate>\r\n";
inline constexpr const wchar_t* kLastWriteTimeFormat = L"%Y.%m.%d %H:%M";

// The opening lines of one module: its element line, id, update-information
// key, name and last write time (already formatted).
void AppendModuleStart(std::wstring& out, const std::wstring& type, const std::wstring& idText,
                       const std::wstring& key, const std::wstring& name, const std::wstring& lastWriteTime);
// One target line. An empty version or timestamp leaves its part empty; the
// blanks around both parts are always written.
void AppendTarget(std::wstring& out, const std::wstring& type, const std::wstring& folder, const std::wstring& name,
                  const std::wstring& version, const std::wstring& timestamp);
// The closing line of one module.
void AppendModuleEnd(std::wstring& out);

}  // namespace distribution_info

// The table being written: an existing (temporary) file opened for writing.
// Text is converted to the ANSI code page and written through a buffer;
// failures raise CFileException with the system's error code.
class CDistributionInfoFile {
 public:
  CDistributionInfoFile() = default;
  ~CDistributionInfoFile();  // closes quietly when still open
  CDistributionInfoFile(const CDistributionInfoFile&) = delete;
  CDistributionInfoFile& operator=(const CDistributionInfoFile&) = delete;

  // Opens the existing file for writing, truncated; the file is not created.
  void Open(const std::wstring& path);
  bool IsOpen() const { return m_file != nullptr; }
  // Appends text (converted to the ANSI code page, no terminating NUL).
  void Write(std::wstring_view text);
  // Writes what is buffered, flushes and closes.
  void Close();

 private:
  void Flush();

  std::FILE* m_file = nullptr;
  std::string m_pending;  // converted bytes not yet written
};
