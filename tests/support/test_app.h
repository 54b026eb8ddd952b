// Application objects for tests. Each installs itself as the current
// application object for its lifetime and puts the previous one back when it
// goes away.
//  - TestApp: the real application services over the test root (TestRoot);
//    its log is the real log file, read back with LogText / LogWide.
//  - MemoryApp: an application object whose logger keeps every line in
//    memory; the Updates folder is <root>/Updates (created) and the download
//    paths are <root> itself.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/base/kova_app.h"
#include "common/base/kova_logger.h"
#include "manager/app/kova_manager_app_services.h"
#include "platform/codepage.h"
#include "platform/strformat.h"

namespace veska_test {

// A logger that keeps its lines (and their levels) instead of writing a file.
class LineLogger : public CKOVALogger {
 public:
  LineLogger() : CKOVALogger(L"") {}
  int WriteLine(int level, BOOL, const wchar_t* text) override {
    lines.emplace_back(text ? text : L"");
    levels.push_back(level);
    return 0;
  }
  bool Has(const std::wstring& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

  std::vector<std::wstring> lines;
  std::vector<int> levels;
};

class TestApp : public CKOVAManagerAppServices {
 public:
  TestApp() : m_previous(CKOVAApp::Current()) { CKOVAApp::SetCurrent(this); }
  ~TestApp() override { CKOVAApp::SetCurrent(m_previous); }
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  // The bytes of the log written so far (ASCII lines compare directly);
  // empty while there is no logger or no file.
  std::string LogText() {
    CKOVALogger* logger = GetLogger();
    if (!logger) return std::string();
    std::FILE* f = std::fopen(platform::ToUtf8(logger->GetCurrentPath()).c_str(), "rb");
    if (!f) return std::string();
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
  }
  // The same, read as the ANSI code page.
  std::wstring LogWide() { return platform::AnsiToWide(LogText()); }

 private:
  CKOVAApp* m_previous;
};

class MemoryApp : public CKOVAApp {
 public:
  explicit MemoryApp(const std::filesystem::path& root)
      : m_root(root.wstring()), m_updates((root / "Updates").wstring()), m_previous(CKOVAApp::Current()) {
    std::filesystem::create_directories(root / "Updates");
    CKOVAApp::SetCurrent(this);
  }
  ~MemoryApp() override { CKOVAApp::SetCurrent(m_previous); }
  MemoryApp(const MemoryApp&) = delete;
  MemoryApp& operator=(const MemoryApp&) = delete;

  CProxyAuthManager* GetProxyAuthManager() override { return nullptr; }
  CKOVALogger* GetLogger() override { return &logger; }
  void GetDownloadedInfoPath(std::wstring& out, const std::wstring&) override { out = m_root; }
  void GetDownloadedFilePath(std::wstring& out, const std::wstring&) override { out = m_root; }
  void GetElementDownloadPath(std::wstring& out, std::uint64_t) override { out = m_root; }
  void GetLogDirectory(std::wstring& out) override { out.clear(); }
  void GetDownloadedInfosDirectory(std::wstring& out) override { out = m_root; }
  void GetCommonDownloadedFilesDirectory(std::wstring& out) override { out = m_root; }
  void GetDownloadedFilesDirectory(std::wstring& out) override { out = m_root; }
  void GetManagerSettingsFilePath(std::wstring& out) override { out.clear(); }
  void GetCommonSettingsFilePath(std::wstring& out) override { out.clear(); }
  void GetCommonSettingsFileName(std::wstring& out) override { out = L"VESKACommonSettings.ini"; }
  void CreateUpdatesDirectory() override {}
  void GetUpdatesDirectory(std::wstring& out) override { out = m_updates; }

  LineLogger logger;

 private:
  std::wstring m_root;
  std::wstring m_updates;
  CKOVAApp* m_previous;
};

}  // namespace veska_test
