// CKOVAApp: the services of the current application object that code outside
// the application core reaches: the logger, the proxy authentication manager
// and the path operations. The GUI program, the command-line tool and the
// tests each install one (CKOVAApp::SetCurrent); code calls CKOVAApp::Current().
#pragma once

#include <cstdint>
#include <string>

#include "common/base/kova_logger.h"
#include "platform/strformat.h"

class CProxyAuthManager;

class CKOVAApp {
 public:
  virtual ~CKOVAApp();

  // The current application object; null when none is installed.
  static CKOVAApp* Current();
  static void SetCurrent(CKOVAApp* app);

  virtual CProxyAuthManager* GetProxyAuthManager() = 0;
  // The logger, created on first use; null when the log folder is unavailable.
  virtual CKOVALogger* GetLogger() = 0;
  // Path operations; these throw CFileException as documented in settings.h.
  virtual void GetDownloadedInfoPath(std::wstring& out, const std::wstring& address) = 0;
  virtual void GetDownloadedFilePath(std::wstring& out, const std::wstring& address) = 0;
  virtual void GetElementDownloadPath(std::wstring& out, std::uint64_t elementId) = 0;
  virtual void GetLogDirectory(std::wstring& out) = 0;
  virtual void GetDownloadedInfosDirectory(std::wstring& out) = 0;
  virtual void GetCommonDownloadedFilesDirectory(std::wstring& out) = 0;
  virtual void GetDownloadedFilesDirectory(std::wstring& out) = 0;
  virtual void GetManagerSettingsFilePath(std::wstring& out) = 0;
  virtual void GetCommonSettingsFilePath(std::wstring& out) = 0;
  virtual void GetCommonSettingsFileName(std::wstring& out) = 0;
  virtual void CreateUpdatesDirectory() = 0;
  virtual void GetUpdatesDirectory(std::wstring& out) = 0;

  // Logging: no-ops returning 0 when there is no logger.
  template <class... A> int LogInfo(const wchar_t* f, const A&... a) { auto* l = GetLogger(); return l ? l->Info(f, a...) : 0; }
  template <class... A> int LogWarn(const wchar_t* f, const A&... a) { auto* l = GetLogger(); return l ? l->Warn(f, a...) : 0; }
  template <class... A> int LogError(const wchar_t* f, const A&... a) { auto* l = GetLogger(); return l ? l->Error(f, a...) : 0; }
  template <class... A> int LogDebug(const wchar_t* f, const A&... a) { auto* l = GetLogger(); return l ? l->Debug(f, a...) : 0; }
  template <class... A> int LogWrite(int level, BOOL withTime, const wchar_t* f, const A&... a) {
    auto* l = GetLogger();
    return l ? l->Write(level, withTime, f, a...) : 0;
  }
  int LogTitle(const wchar_t* text);
  int LogBlankLine(BOOL withTime);
};

// Shorthands for code that logs through the current application object.
template <class... A> int LogInfo(const wchar_t* f, const A&... a) { auto* p = CKOVAApp::Current(); return p ? p->LogInfo(f, a...) : 0; }
template <class... A> int LogWarn(const wchar_t* f, const A&... a) { auto* p = CKOVAApp::Current(); return p ? p->LogWarn(f, a...) : 0; }
template <class... A> int LogError(const wchar_t* f, const A&... a) { auto* p = CKOVAApp::Current(); return p ? p->LogError(f, a...) : 0; }
template <class... A> int LogDebug(const wchar_t* f, const A&... a) { auto* p = CKOVAApp::Current(); return p ? p->LogDebug(f, a...) : 0; }
template <class... A> int LogWrite(int level, BOOL withTime, const wchar_t* f, const A&... a) {
  auto* p = CKOVAApp::Current();
  return p ? p->LogWrite(level, withTime, f, a...) : 0;
}
inline int LogTitle(const wchar_t* text) { auto* p = CKOVAApp::Current(); return p ? p->LogTitle(text) : 0; }
inline int LogBlankLine(BOOL withTime) { auto* p = CKOVAApp::Current(); return p ? p->LogBlankLine(withTime) : 0; }
