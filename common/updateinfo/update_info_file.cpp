/*
 * Turns update-information files into elements and passes them one at a time to the caller's sink.
 * A full load reads the downloaded file first and then the cached files of the same key, one
 * sub-folder level below the updates folder; ReadFile does the parsing for both kinds. The first
 * non-zero result code ends the load and is returned, while elements already handed out stay with
 * the caller. ReadCachedElement is a separate, shorter route that stops at the first module and
 * reports every failure as false.
 */
#include "common/updateinfo/update_info_file.h"

#include <exception>
#include <memory>

#include "common/base/kova_app.h"
#include "common/updateinfo/url_type_map.h"
#include "platform/exceptions.h"
#include "platform/fileutil.h"
#include "platform/local_time.h"
#include "platform/strformat.h"

namespace {

constexpr const char* kRootName = "tavrinOnlineUpdate";
constexpr const char* kModuleName = "NorrelModule";
constexpr std::size_t kMaxFileNameChars = 259;

// Exact, case-sensitive match. LoadCachedUpdateInfo treats these two keys as having no cached
// modules, whereas kUpdateInfoKeyCommon goes through the cached search like other keys.
bool IsUpdateManagerOrClientKey(const std::wstring& key) {
  return key == kUpdateInfoKeyManager || key == kUpdateInfoKeyClient;
}

// "nr_<key>.tbl", or empty when the key cannot name a file in one folder.
std::wstring CachedFileName(const std::wstring& key) {
  // A separator in the key would make the joined path reach into another folder, and an embedded
  // null could cut the name short. The empty result makes FindCachedFiles find nothing instead of
  // failing.
  if (key.find_first_of(L"/\\", 0) != std::wstring::npos || key.find(L'\0') != std::wstring::npos) {
    return std::wstring();
  }
  std::wstring name = platform::Format(L"nr_%s.tbl", key);
  // The limit covers the file name alone, not the joined path. "nr_" and ".tbl" take 7 characters,
  // so a key of 252 characters still passes and one of 253 does not.
  if (name.size() > kMaxFileNameChars) return std::wstring();
  return name;
}

}  // namespace

std::wstring CUpdateInfoFileReader::GetUpdatesFolder() {
  CKOVAApp* app = CKOVAApp::Current();
  if (!app) return std::wstring();
  std::wstring folder;
  try {
    app->GetUpdatesDirectory(folder);
  } catch (const std::exception&) {
    // A failed lookup looks the same as having no application object: callers see an empty folder,
    // hence no cached files and no error.
    return std::wstring();
  }
  return folder;
}

std::vector<std::wstring> CUpdateInfoFileReader::FindCachedFiles(const std::wstring& updatesFolder,
                                                                 const std::wstring& key, bool firstOnly) {
  std::vector<std::wstring> files;
  if (updatesFolder.empty()) return files;
  const std::wstring fileName = CachedFileName(key);
  if (fileName.empty()) return files;
  for (const std::wstring& name : platform::ListFolder(updatesFolder)) {
    const std::wstring sub = platform::JoinPath(updatesFolder, name);
    // Plain files directly in the updates folder are skipped; only its immediate sub-folders are
    // searched.
    if (!platform::FolderExists(sub)) continue;
    std::wstring candidate = platform::JoinPath(sub, fileName);
    if (!platform::FileExists(candidate)) continue;
    files.push_back(std::move(candidate));
    if (firstOnly) break;
  }
  return files;
}

// Only std::bad_alloc is turned into a result code here, including one thrown by the sink or by
// expect. Other exceptions pass through to the caller.
int CUpdateInfoFileReader::ReadFile(const std::wstring& path, bool cached, const std::wstring& key,
                                    const std::wstring& captionName, const std::wstring& appName,
                                    const CURLTypeMap* urlTypes, const Sink& add, const Expect& expect) {
  try {
    auto document = std::make_unique<CTvsXmlDocument>();
    if (!document->LoadFile(path)) {
      LogError(L"[ParseUpdateInfoFile]Parse Error!! File is \"%s\"", path);
      return kUpdateInfoBadFile;
    }
    const CTvsXmlNode* root = document->FindPath(document->GetRoot(), std::string_view(kRootName));
    if (!root) {
      LogError(L"[ParseUpdateInfoFile]Root Node is invalid!! File is \"%s\"", path);
      return kUpdateInfoBadFile;
    }
    const CUpdateInfoModuleAtoms atoms(*document);
    // Counts with the same name test as the loop below, so the number equals the elements handed
    // out unless a module fails. It is announced per file, not as a total: a downloaded file of 3
    // modules and two cached files of 1 each give the calls 3, 1, 1.
    if (expect) {
      std::size_t modules = 0;
      for (const CTvsXmlNode* child = root->GetFirstChild(); child; child = child->GetNextSibling())
        if (child->GetName() == atoms.module) ++modules;
      expect(modules);
    }
    // A line per module: written to the log in 64 KiB pieces.
    CKOVAApp* app = CKOVAApp::Current();
    const CKOVALogger::CBurst burst(app ? app->GetLogger() : nullptr);
    const local_time::ZoneScope zone;  // one time zone for the file's times
    // The modules of the file share one copy of each name.
    const CSharedText sharedKey(key), sharedAppName(appName), sharedCaptionName(captionName);
    for (const CTvsXmlNode* child = root->GetFirstChild(); child; child = child->GetNextSibling()) {
      if (child->GetName() != atoms.module) continue;
      // A fresh element for each module, because the parse expects an empty one and the sink may
      // have moved from the last.
      CUpdateInfoElement element;
      const int rc = cached ? element.ParseFromCachedNode(atoms, child, urlTypes, path.c_str())
                            : element.ParseFromNode(atoms, child, urlTypes);
      // One bad module ends the file: if the third of five fails, the sink has received two and
      // the last two are never read.
      if (rc != kUpdateInfoOk) {
        LogError(L"[ParseUpdateInfoFile]Parse Error!! File is \"%s\".err is %d", path, rc);
        return rc;
      }
      element.SetKey(sharedKey);
      element.SetAppName(sharedAppName);
      element.SetCaptionName(sharedCaptionName);
      // Taken before the sink runs, since the element may be moved from by the time the log line
      // is written.
      const std::uint64_t id = element.GetId();
      // With no sink the file is still parsed and its modules checked.
      if (add) add(element);
      // The id is formatted only when there is a log to write it to.
      if (app) LogInfo(L"[ParseUpdateInfoFile]Add Element. key is \"%s\".ID is \"%s\"", key, FormatIdLower(id));
    }
    return kUpdateInfoOk;
  } catch (const std::bad_alloc&) {
    LogError(L"[ParseUpdateInfoFile]Parse Error!! File is \"%s\"", path);
    return kUpdateInfoBadFile;
  }
}

int CUpdateInfoFileReader::ParseUpdateInfoFile(const std::wstring& path, const std::wstring& key,
                                               const std::wstring& captionName, const std::wstring& appName,
                                               const CURLTypeMap* urlTypes, const Sink& add, const Expect& expect) {
  if (path.empty()) return kUpdateInfoMissingArgument;
  LogInfo(L"[ParseUpdateInfoFile]Function Start.TargetFile is \"%s\"", path);
  // Tested ahead of the load so that a missing file gives 2; ReadFile would report a failed load
  // as 19.
  if (!platform::FileExists(path)) {
    LogError(L"[ParseUpdateInfoFile]TargetFile is not found.  Path is \"%s\"", path);
    return kUpdateInfoMissingArgument;
  }
  int rc = ReadFile(path, false, key, captionName, appName, urlTypes, add, expect);
  if (rc != kUpdateInfoOk) return rc;
  // A bad cached file fails the whole call, even though the downloaded file's modules have already
  // reached the sink.
  rc = LoadCachedUpdateInfo(key, captionName, appName, urlTypes, add, expect);
  if (rc != kUpdateInfoOk) return rc;
  LogInfo(L"[[ParseUpdateInfoFile]]Succeeded Parse.");
  return kUpdateInfoOk;
}

int CUpdateInfoFileReader::LoadCachedUpdateInfo(const std::wstring& key, const std::wstring& captionName,
                                                const std::wstring& appName, const CURLTypeMap* urlTypes,
                                                const Sink& add, const Expect& expect) {
  // Repeats the test of the overload below so that these keys return before the application object
  // is asked for its folder.
  if (IsUpdateManagerOrClientKey(key)) return kUpdateInfoOk;
  return LoadCachedUpdateInfo(GetUpdatesFolder(), key, captionName, appName, urlTypes, add, expect);
}

int CUpdateInfoFileReader::LoadCachedUpdateInfo(const std::wstring& updatesFolder, const std::wstring& key,
                                                const std::wstring& captionName, const std::wstring& appName,
                                                const CURLTypeMap* urlTypes, const Sink& add,
                                                const Expect& expect) {
  if (IsUpdateManagerOrClientKey(key)) return kUpdateInfoOk;
  for (const std::wstring& file : FindCachedFiles(updatesFolder, key, false)) {
    const int rc = ReadFile(file, true, key, captionName, appName, urlTypes, add, expect);
    if (rc != kUpdateInfoOk) return rc;
  }
  return kUpdateInfoOk;
}

bool CUpdateInfoFileReader::ReadCachedElement(const std::wstring& key, const std::wstring& name,
                                              CUpdateInfoElement& out) {
  try {
    // The folder and the URL type table are obtained inside the try, so an exception from either
    // also ends as false.
    return ReadCachedElement(GetUpdatesFolder(), key, name, &GetURLTypeMap(), out);
  } catch (...) {
    return false;
  }
}

bool CUpdateInfoFileReader::ReadCachedElement(const std::wstring& updatesFolder, const std::wstring& key,
                                              const std::wstring& name, const CURLTypeMap* urlTypes,
                                              CUpdateInfoElement& out) {
  try {
    // Only the first matching file is considered. If it does not load or holds no module, the
    // result is false and later folders are not tried. The manager and client keys are not
    // excluded on this route.
    const std::vector<std::wstring> files = FindCachedFiles(updatesFolder, key, true);
    if (files.empty()) return false;
    const std::wstring& path = files.front();
    auto document = std::make_unique<CTvsXmlDocument>();
    if (!document->LoadFile(path)) {
      LogError(L"[ParseUpdateInfoFile]Parse Error!! File is \"%s\"", path);
      return false;
    }
    const CTvsXmlNode* root = document->FindPath(document->GetRoot(), std::string_view(kRootName));
    if (!root) {
      LogError(L"[ParseUpdateInfoFile]Root Node is invalid!! File is \"%s\"", path);
      return false;
    }
    const CTvsAtom moduleAtom = document->GetAtom(std::string_view(kModuleName));
    for (const CTvsXmlNode* child = root->GetFirstChild(); child; child = child->GetNextSibling()) {
      if (child->GetName() != moduleAtom) continue;
      CUpdateInfoElement element;
      const int rc = element.ParseFromCachedNode(document.get(), child, urlTypes, path);
      // The first module decides the outcome; a failure does not move on to the next one.
      if (rc != kUpdateInfoOk) {
        LogError(L"[ParseUpdateInfoFile]Parse Error!! File is \"%s\".err is %d", path, rc);
        return false;
      }
      element.SetKey(key);
      element.SetAppName(name);
      element.SetCaptionName(name);
      // Assigned only after the module has parsed and its names are set, so a failed parse leaves
      // the caller's element as it was.
      out = element;
      return true;
    }
    return false;
  } catch (...) {
    return false;
  }
}
