// Helpers of the XML and update-information tests: an application object
// whose logger keeps its lines, files written below the test root, and a
// compact dump of a parsed tree.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "manager/app/kova_app.h"
#include "manager/app/kova_logger.h"
#include "manager/updateinfo/tvs_xml.h"

namespace xml_test {

class LineLogger : public CKOVALogger {
 public:
  LineLogger() : CKOVALogger(L"") {}
  // Adds to both vectors on every call, with null text kept as an empty line, so lines[i] and
  // levels[i] belong to the same message.
  int WriteLine(int level, BOOL, const wchar_t* text) override {
    lines.emplace_back(text ? text : L"");
    levels.push_back(level);
    return 0;
  }
  std::vector<std::wstring> lines;
  std::vector<int> levels;
};

// Instances must end in reverse order of creation. Each restores the application it found, so one
// that outlived its predecessor would put back a dangling pointer.
class LoggingApp : public CKOVAApp {
 public:
  // The directory is created before the switch; if that throws, the current application is still
  // the old one.
  explicit LoggingApp(const std::filesystem::path& root) : m_updates((root / "Updates").wstring()) {
    std::filesystem::create_directories(root / "Updates");
    m_previous = CKOVAApp::Current();
    CKOVAApp::SetCurrent(this);
  }
  ~LoggingApp() override { CKOVAApp::SetCurrent(m_previous); }
  CProxyAuthManager* GetProxyAuthManager() override { return nullptr; }
  CKOVALogger* GetLogger() override { return &logger; }
  // This and the other path getters give an empty path; only GetUpdatesDirectory names a real
  // place.
  void GetDownloadedInfoPath(std::wstring& out, const std::wstring&) override { out.clear(); }
  void GetDownloadedFilePath(std::wstring& out, const std::wstring&) override { out.clear(); }
  void GetElementDownloadPath(std::wstring& out, const CUpdateInfoElement&) override { out.clear(); }
  void GetLogDirectory(std::wstring& out) override { out.clear(); }
  void GetDownloadedInfosDirectory(std::wstring& out) override { out.clear(); }
  void GetCommonDownloadedFilesDirectory(std::wstring& out) override { out.clear(); }
  void GetDownloadedFilesDirectory(std::wstring& out) override { out.clear(); }
  void GetManagerSettingsFilePath(std::wstring& out) override { out.clear(); }
  void GetCommonSettingsFilePath(std::wstring& out) override { out.clear(); }
  void GetCommonSettingsFileName(std::wstring& out) override { out.clear(); }
  void CreateUpdatesDirectory() override {}
  void GetUpdatesDirectory(std::wstring& out) override { out = m_updates; }

  LineLogger logger;
  std::wstring m_updates;

 private:
  CKOVAApp* m_previous = nullptr;
};

// Binary mode and the explicit size keep line ends and zero bytes as given. If the file can't be
// opened, nothing is written and nothing is reported.
inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Sets TZ for the scope of a test.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    // Copied at once, since setenv may invalidate the pointer from getenv. m_had tells an unset TZ
    // from an empty one, so that the destructor can unset it again.
    if (old) m_old = old, m_had = true;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (m_had) ::setenv("TZ", m_old.c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string m_old;
  bool m_had = false;
};

// name{attr=value,...}(children) for elements, "text" for text nodes,
// top-level nodes separated by spaces.
inline std::string Dump(const CTvsXmlNode* node) {
  if (node->IsText()) return "\"" + std::string(node->GetRawText()) + "\"";
  std::string out = node->GetName() ? std::string(node->GetName()->View()) : std::string();
  // Braces appear only if there are attributes and parentheses only if there are children: an
  // element a with x=1, y=2, a text t and an empty child b gives a{x=1,y=2}("t" b).
  if (const CTvsXmlAttribute* a = node->GetFirstAttribute()) {
    out += "{";
    for (; a; a = a->next) {
      out += std::string(a->name->View()) + "=" + std::string(a->View());
      if (a->next) out += ",";
    }
    out += "}";
  }
  if (node->GetFirstChild()) {
    out += "(";
    for (const CTvsXmlNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
      out += Dump(c);
      if (c->GetNextSibling()) out += " ";
    }
    out += ")";
  }
  return out;
}

// The root is only a container and isn't printed itself; without children the result is an empty
// string.
inline std::string DumpDocument(const CTvsXmlDocument& doc) {
  std::string out;
  for (const CTvsXmlNode* c = doc.GetRoot()->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (!out.empty()) out += " ";
    out += Dump(c);
  }
  return out;
}

}  // namespace xml_test
