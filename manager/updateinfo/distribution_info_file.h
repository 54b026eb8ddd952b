// DistributionInfo.tbl: the table of update modules that the client tool on
// each user's PC reads from a delivery folder. Every byte is fixed: CR LF line
// ends, tab indentation, values inserted as they are (no escaping), text in
// the ANSI code page.
//
// CDistributionInfoFile is the open output file; the Write* functions write
// the table's lines into it piece by piece.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

class CDistributionInfoFile;

namespace distribution_info {

inline constexpr const wchar_t* kFileName = L"DistributionInfo.tbl";
inline constexpr const wchar_t* kFirstLine = L"<tavrinOnlineUpdate>\r\n";
inline constexpr const wchar_t* kLastLine = L"</tavrinOnlineUpdate>\r\n";
inline constexpr const wchar_t* kLastWriteTimeFormat = L"%Y.%m.%d %H:%M";

// The opening lines of one module: its element line, id (16 lower-case hex
// digits), update-information key, name and last write time (already
// formatted).
void WriteModuleStart(CDistributionInfoFile& file, std::wstring_view type, std::uint64_t id, std::wstring_view key,
                      std::wstring_view name, std::wstring_view lastWriteTime);
// One target line. An empty version or timestamp leaves its part empty; the
// blanks around both parts are always written.
void WriteTarget(CDistributionInfoFile& file, std::wstring_view type, std::wstring_view folder, std::wstring_view name,
                 std::wstring_view version, std::wstring_view timestamp);
// The closing line of one module.
void WriteModuleEnd(CDistributionInfoFile& file);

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
  // Appends text made of ASCII characters only (the table's own markup).
  void WriteAscii(std::string_view text);
  // Appends bytes already in the ANSI code page.
  void WriteBytes(std::string_view bytes);
  // Writes what is buffered, flushes and closes.
  void Close();

 private:
  void Flush();

  std::FILE* m_file = nullptr;
  void Append(std::wstring_view text);

  std::string m_pending;  // converted bytes not yet written
  bool m_asciiIdentity = false;  // the code page writes ASCII as itself
};
