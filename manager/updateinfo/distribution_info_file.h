// DistributionInfo.tbl: the table of update modules that the client tool on
// each user's PC reads from a delivery folder. Every byte is fixed: CR LF line
// ends, tab indentation, values inserted as they are (no escaping), text in
// the ANSI code page.
//
// CDistributionInfoFile is the open output file; the Write* functions write
// the table's lines into it piece by piece.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CDistributionInfoFile;
namespace platform {
class CTempFile;
}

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

// The table being written: a new temp file in the table's folder, kept
// open from its exclusive create until it is renamed over the table (a
// reader sees the old table or the new one, never a part). Text is converted
// to the ANSI code page and written through a buffer; failures raise
// CFileException with the system's error code. A table that is not
// committed is removed when the object goes away.
class CDistributionInfoFile {
 public:
  CDistributionInfoFile();
  ~CDistributionInfoFile();  // removes the temp file unless committed
  CDistributionInfoFile(const CDistributionInfoFile&) = delete;
  CDistributionInfoFile& operator=(const CDistributionInfoFile&) = delete;

  // Creates the temp file in folder.
  void Create(const std::wstring& folder);
  bool IsOpen() const;
  // The temp file's path until Commit, then the table's (for logs).
  const std::wstring& Path() const;
  // Appends text (converted to the ANSI code page, no terminating NUL).
  void Write(std::wstring_view text);
  // Appends text made of ASCII characters only (the table's own markup).
  void WriteAscii(std::string_view text);
  // Appends bytes already in the ANSI code page.
  void WriteBytes(std::string_view bytes);
  // Writes what is buffered.
  void Close();
  // Flushes the file to disk and renames it to tablePath, which must be in
  // the folder given to Create.
  void Commit(const std::wstring& tablePath);

 private:
  void Flush();
  void Append(std::wstring_view text);

  std::unique_ptr<platform::CTempFile> m_pFile;

  std::string m_pending;  // converted bytes not yet written
  bool m_asciiIdentity = false;  // the code page writes ASCII as itself
};
