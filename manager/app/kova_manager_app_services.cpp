/*
 * Builds the paths of the tool's per-user and machine-wide files and owns its logger.
 * GetManagerFolder puts the tool's relative path below a special folder, and the other path
 * methods build on it. Download folders are created on request and throw CFileException on
 * failure, settings paths are built without creating anything, and the log and updates folders
 * report failure without throwing from their own checks.
 */
#include "manager/app/kova_manager_app_services.h"

#include <cerrno>

#include "common/base/settings.h"
#include "platform/exceptions.h"
#include "platform/fileutil.h"
#include "platform/folders.h"

CKOVAManagerAppServices::CKOVAManagerAppServices() = default;

CKOVAManagerAppServices::~CKOVAManagerAppServices() {
  // Cleared only if it still points here, so that another current object is left alone, and before
  // the logger goes, so that callers of Current no longer reach it.
  if (CKOVAApp::Current() == this) CKOVAApp::SetCurrent(nullptr);
  m_pLogger.reset();  // closes the log
}

// The logger is made on first use, under the mutex so that two threads cannot each make one. A
// failure gives null and is not remembered: the next call tries again.
CKOVALogger* CKOVAManagerAppServices::GetLogger() {
  std::lock_guard<std::mutex> lock(m_loggerMutex);
  if (m_pLogger) return m_pLogger.get();
  std::wstring folder;
  GetLogDirectory(folder);
  if (folder.empty()) return nullptr;
  try {
    m_pLogger = std::make_unique<CKOVALogger>(folder, m_logPrefix);
  } catch (...) {
    m_pLogger.reset();
  }
  return m_pLogger.get();
}

// On failure out is left untouched; the folder itself is not created here.
bool CKOVAManagerAppServices::GetManagerFolder(int csidl, std::wstring& out) {
  std::wstring base;
  if (!SHGetSpecialFolderPathW(&base, csidl, FALSE) || base.empty()) return false;
  out = platform::JoinPath(base, kManagerRelativePath);
  return true;
}

// Sets out only once the folder exists, so a caller that catches the exception keeps its old
// value.
void CKOVAManagerAppServices::GetCreatedFolder(int csidl, const wchar_t* name, std::wstring& out) {
  std::wstring folder;
  if (!GetManagerFolder(csidl, folder)) throw CFileException(CFileException::genericException, errno);
  folder = platform::JoinPath(folder, name);
  if (!CreateDirectories(folder)) throw CFileException(CFileException::badPath, errno);
  out = folder;
}

void CKOVAManagerAppServices::JoinDownloadName(const std::wstring& folder, const std::wstring& name,
                                               std::wstring& out) {
  // The name comes from a download address: "." and ".." would name the
  // folder itself or its parent instead of a file in it.
  if (name == L"." || name == L"..") throw CFileException(CFileException::badPath, 0);
  out = platform::JoinPath(folder, name);
}

// Failure leaves out unchanged rather than throwing, so the caller must pass an empty string to
// notice it, as GetLogger does.
void CKOVAManagerAppServices::GetLogDirectory(std::wstring& out) {
  std::wstring folder;
  if (!GetManagerFolder(CSIDL_LOCAL_APPDATA, folder)) return;
  folder = platform::JoinPath(folder, kLogFolderName);
  if (!CreateDirectories(folder)) return;
  out = folder;
}

void CKOVAManagerAppServices::GetDownloadedInfosDirectory(std::wstring& out) {
  GetCreatedFolder(CSIDL_LOCAL_APPDATA, kDownloadedInfosFolderName, out);
}

void CKOVAManagerAppServices::GetDownloadedFilesDirectory(std::wstring& out) {
  GetCreatedFolder(CSIDL_LOCAL_APPDATA, kDownloadedFilesFolderName, out);
}

void CKOVAManagerAppServices::GetCommonDownloadedFilesDirectory(std::wstring& out) {
  GetCreatedFolder(CSIDL_COMMON_APPDATA, kDownloadedFilesFolderName, out);
}

// Only the segment taken from the address goes into the path, so addresses with equal segments
// share one file.
void CKOVAManagerAppServices::GetDownloadedInfoPath(std::wstring& out, const std::wstring& address) {
  std::wstring folder;
  GetDownloadedInfosDirectory(folder);
  JoinDownloadName(folder, GetLastAddressSegment(address), out);
}

void CKOVAManagerAppServices::GetDownloadedFilePath(std::wstring& out, const std::wstring& address) {
  std::wstring folder;
  GetDownloadedFilesDirectory(folder);
  JoinDownloadName(folder, GetLastAddressSegment(address), out);
}

// The id becomes 16 zero-padded lower-case hex digits: 0x1a2b gives "0000000000001a2b". The parent
// folder is created, the path itself is not.
void CKOVAManagerAppServices::GetElementDownloadPath(std::wstring& out, std::uint64_t elementId) {
  std::wstring folder;
  GetDownloadedFilesDirectory(folder);
  out = platform::JoinPath(folder, platform::Format(L"%016I64x", elementId));
}

void CKOVAManagerAppServices::GetManagerSettingsFilePath(std::wstring& out) {
  std::wstring folder;
  if (!GetManagerFolder(CSIDL_COMMON_APPDATA, folder)) throw CFileException(CFileException::genericException, errno);
  out = platform::JoinPath(folder, kManagerSettingsFileName);
}

void CKOVAManagerAppServices::GetCommonSettingsFilePath(std::wstring& out) {
  std::wstring folder;
  if (!GetManagerFolder(CSIDL_COMMON_APPDATA, folder)) throw CFileException(CFileException::genericException, errno);
  std::wstring name;
  GetCommonSettingsFileName(name);
  out = platform::JoinPath(folder, name);
}

void CKOVAManagerAppServices::GetCommonSettingsFileName(std::wstring& out) { out = kCommonSettingsFileName; }

// An empty out is the sign of failure, also when an exception was caught.
void CKOVAManagerAppServices::GetUpdatesDirectory(std::wstring& out) {
  try {
    std::wstring folder;
    if (!GetManagerFolder(CSIDL_LOCAL_APPDATA, folder)) {
      out.clear();
      return;
    }
    out = platform::JoinPath(folder, kUpdatesFolderName);
  } catch (...) {
    out.clear();
  }
}

// Best effort: neither a missing base folder nor a failed creation is reported, so callers cannot
// take the folder's existence for granted.
void CKOVAManagerAppServices::CreateUpdatesDirectory() {
  try {
    std::wstring folder;
    GetUpdatesDirectory(folder);
    if (!folder.empty()) CreateDirectories(folder);
  } catch (...) {
  }
}
