// CKOVAManagerAppServices: the application services without a GUI: the
// logger (created on first use), the proxy authentication manager handed in
// by the front end, and the path operations of the folder layout. The GUI
// application object derives from it; the command-line tool and the tests
// use it directly.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "common/base/kova_app.h"
#include "common/base/kova_logger.h"

class CKOVAManagerAppServices : public CKOVAApp {
 public:
  CKOVAManagerAppServices();
  ~CKOVAManagerAppServices() override;

  // Not owned; the front end keeps it alive for the whole run.
  void SetProxyAuthManager(CProxyAuthManager* manager) { m_pProxyAuthManager = manager; }
  CProxyAuthManager* GetProxyAuthManager() override { return m_pProxyAuthManager; }

  // Created on first call from GetLogDirectory; null while the folder is
  // unavailable (the next call tries again).
  CKOVALogger* GetLogger() override;
  // The names of the log files (CKOVALogger's prefix; the tool's by
  // default). Set before the first line is logged.
  void SetLogPrefix(const std::wstring& prefix) { m_logPrefix = prefix; }

  // <Downloaded Infos>/<last segment of the address>; throws CFileException.
  void GetDownloadedInfoPath(std::wstring& out, const std::wstring& address) override;
  // <Downloaded Files>/<last segment of the address>; throws CFileException.
  void GetDownloadedFilePath(std::wstring& out, const std::wstring& address) override;
  // <Downloaded Files>/<id as 16 lower-case hex digits>; throws CFileException.
  void GetElementDownloadPath(std::wstring& out, std::uint64_t elementId) override;
  // Per-user Log folder, created; out unchanged when unavailable.
  void GetLogDirectory(std::wstring& out) override;
  // Created on each call. CFileException: cause 1 when the application-data
  // folder is missing, cause 3 when the folder cannot be created.
  void GetDownloadedInfosDirectory(std::wstring& out) override;
  void GetCommonDownloadedFilesDirectory(std::wstring& out) override;
  void GetDownloadedFilesDirectory(std::wstring& out) override;
  // All-users ini files (not created). CFileException cause 1 when the
  // all-users folder is missing.
  void GetManagerSettingsFilePath(std::wstring& out) override;
  void GetCommonSettingsFilePath(std::wstring& out) override;
  void GetCommonSettingsFileName(std::wstring& out) override;
  // Per-user Updates folder; every error swallowed.
  void CreateUpdatesDirectory() override;
  // Per-user Updates folder (not created); empty on any failure.
  void GetUpdatesDirectory(std::wstring& out) override;

  // The per-user or all-users <...>/Corvane/TavrinOnlineUpdateNR/Manager
  // folder; false when the application-data folder is missing.
  static bool GetManagerFolder(int csidl, std::wstring& out);

 private:
  // <base>/Manager/<name>, created; throws CFileException.
  static void GetCreatedFolder(int csidl, const wchar_t* name, std::wstring& out);
  // folder + '/' + name, refusing names that would leave the folder.
  static void JoinDownloadName(const std::wstring& folder, const std::wstring& name, std::wstring& out);

  CProxyAuthManager* m_pProxyAuthManager = nullptr;
  std::unique_ptr<CKOVALogger> m_pLogger;
  std::wstring m_logPrefix = CKOVALogger::kToolPrefix;
  std::mutex m_loggerMutex;
};
