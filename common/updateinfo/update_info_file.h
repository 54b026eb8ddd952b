// CUpdateInfoFileReader: reads update-information files (root
// "tavrinOnlineUpdate", one "NorrelModule" per module) into elements, with
// the log lines and result codes of the update-information manager:
//   0 success; 2 no path, or the file is missing or a folder; 19 the file does
//   not parse, its root element is missing, or a cached module's local path
//   cannot be formed; other element reader codes pass through.
//
// Every element read is handed to the sink (the manager's Add), with key,
// caption name and application name already set. Elements handed out before a
// failure stay with the caller.
//
// CUpdateInfoManager::ParseUpdateInfoFile(path, app, keyEntry, urlTypes) is
//   CUpdateInfoFileReader::ParseUpdateInfoFile(path, keyEntry.GetKey(),
//       keyEntry.GetCaptionName(), app.GetName(), urlTypes,
//       [this](const CUpdateInfoElement& e) { Add(e); });
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/updateinfo/update_info_element.h"

class CURLTypeMap;

class CUpdateInfoFileReader {
 public:
  // Receives each element read; it may take the element over (move from it).
  using Sink = std::function<void(CUpdateInfoElement&)>;
  // Told how many modules a file holds before they are handed out, so that
  // a list can make room for them at once.
  using Expect = std::function<void(std::size_t modules)>;

  // The downloaded file at path, then the cached files of the same key
  // (LoadCachedUpdateInfo). Logs "[ParseUpdateInfoFile]..." lines.
  static int ParseUpdateInfoFile(const std::wstring& path, const std::wstring& key, const std::wstring& captionName,
                                 const std::wstring& appName, const CURLTypeMap* urlTypes, const Sink& add,
                                 const Expect& expect = nullptr);

  // The modules of every cached "nr_<key>.tbl" in the sub-folders of the
  // Updates folder (nothing for veskamanager and veskaclient). The first form
  // asks the application object for the Updates folder (none: nothing to do).
  static int LoadCachedUpdateInfo(const std::wstring& key, const std::wstring& captionName,
                                  const std::wstring& appName, const CURLTypeMap* urlTypes, const Sink& add,
                                  const Expect& expect = nullptr);
  static int LoadCachedUpdateInfo(const std::wstring& updatesFolder, const std::wstring& key,
                                  const std::wstring& captionName, const std::wstring& appName,
                                  const CURLTypeMap* urlTypes, const Sink& add, const Expect& expect = nullptr);

  // The first module of the first cached "nr_<key>.tbl", with key set and both
  // application name and caption name set to name. False when there is none
  // or it does not read (logged). The URL types are the process-wide table.
  static bool ReadCachedElement(const std::wstring& key, const std::wstring& name, CUpdateInfoElement& out);
  static bool ReadCachedElement(const std::wstring& updatesFolder, const std::wstring& key, const std::wstring& name,
                                const CURLTypeMap* urlTypes, CUpdateInfoElement& out);

  // The cached files of key in the sub-folders of updatesFolder, in the order
  // the file system lists the folders (at most one when firstOnly).
  static std::vector<std::wstring> FindCachedFiles(const std::wstring& updatesFolder, const std::wstring& key,
                                                   bool firstOnly);

  // One file's modules (downloaded: cachedPath false). Logs the failures and
  // "Add Element" lines exactly as ParseUpdateInfoFile does.
  static int ReadFile(const std::wstring& path, bool cached, const std::wstring& key, const std::wstring& captionName,
                      const std::wstring& appName, const CURLTypeMap* urlTypes, const Sink& add,
                      const Expect& expect = nullptr);

  // The Updates folder of the current application object (empty without one).
  static std::wstring GetUpdatesFolder();
};
