// An application object for the update-information tests: its logger keeps
// every line in memory, and its Updates folder lives below the test root.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "manager/app/kova_app.h"
#include "manager/app/kova_logger.h"
#include "platform/registry.h"

namespace model_test {

// WriteLine adds to both lists in one call, so levels[i] belongs to lines[i]. A null text is kept
// as an empty line, and the time flag is ignored.
class MemoryLogger : public CKOVALogger {
 public:
  MemoryLogger() : CKOVALogger(L"") {}
  int WriteLine(int level, BOOL withTime, const wchar_t* text) override {
    lines.emplace_back(text ? text : L"");
    levels.push_back(level);
    return 0;
  }
  // Finds whole lines, not parts of them.
  bool Has(const std::wstring& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  std::vector<std::wstring> lines;
  std::vector<int> levels;
};

// Makes itself the current application while it lives and puts the earlier one back at the end.
// Nested objects must therefore end in reverse order, or a destroyed one would become current
// again.
class TestApp : public CKOVAApp {
 public:
  explicit TestApp(const std::filesystem::path& root) : m_root(root) {
    m_updates = (root / "Updates").wstring();
    // Made here because CreateUpdatesDirectory below does nothing.
    std::filesystem::create_directories(root / "Updates");
    previous_ = CKOVAApp::Current();
    CKOVAApp::SetCurrent(this);
  }
  ~TestApp() override { CKOVAApp::SetCurrent(previous_); }

  CProxyAuthManager* GetProxyAuthManager() override { return nullptr; }
  CKOVALogger* GetLogger() override { return &logger; }
  // The path getters ignore their key or element and give the test root; the log folder and the
  // settings file paths are empty.
  void GetDownloadedInfoPath(std::wstring& out, const std::wstring&) override { out = m_root.wstring(); }
  void GetDownloadedFilePath(std::wstring& out, const std::wstring&) override { out = m_root.wstring(); }
  void GetElementDownloadPath(std::wstring& out, const CUpdateInfoElement&) override { out = m_root.wstring(); }
  void GetLogDirectory(std::wstring& out) override { out.clear(); }
  void GetDownloadedInfosDirectory(std::wstring& out) override { out = m_root.wstring(); }
  void GetCommonDownloadedFilesDirectory(std::wstring& out) override { out = m_root.wstring(); }
  void GetDownloadedFilesDirectory(std::wstring& out) override { out = m_root.wstring(); }
  void GetManagerSettingsFilePath(std::wstring& out) override { out.clear(); }
  void GetCommonSettingsFilePath(std::wstring& out) override { out.clear(); }
  void GetCommonSettingsFileName(std::wstring& out) override { out = L"VESKACommonSettings.ini"; }
  void CreateUpdatesDirectory() override {}
  void GetUpdatesDirectory(std::wstring& out) override { out = m_updates; }

  MemoryLogger logger;

 private:
  std::filesystem::path m_root;
  std::wstring m_updates;
  CKOVAApp* previous_ = nullptr;
};

// REG_SZ data as Windows stores it: UTF-16LE with the terminating zero.
inline platform::RegValue RegString(const std::wstring& text) {
  platform::RegValue value;
  value.type = REG_SZ;
  // One 16-bit unit per character, low byte first: L"A" gives 41 00 and, with the terminating
  // zero, 41 00 00 00. The text must keep to characters up to U+FFFF.
  for (wchar_t c : text) {
    value.data.push_back(static_cast<BYTE>(c & 0xFF));
    value.data.push_back(static_cast<BYTE>((c >> 8) & 0xFF));
  }
  value.data.push_back(0);
  value.data.push_back(0);
  return value;
}

inline platform::RegValue RegDword(DWORD number) {
  platform::RegValue value;
  value.type = REG_DWORD;
  // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<BYTE>((number >> (8 * i)) & 0xFF));
  return value;
}

// Makes missing parent folders and replaces an existing file. If the file cannot be opened,
// nothing is written and nothing reported.
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A file that cannot be opened reads as empty, the same as an empty one.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::string bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

}  // namespace model_test
