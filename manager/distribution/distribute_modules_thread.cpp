/*
 * Runs one distribution: it downloads and expands the modules, moves them into the local cache,
 * writes the table there and then brings each delivery folder to the state of the cache. runJob
 * drives this through executeDistributionMain, which holds the distribution lock from start to
 * end. One list of flags travels through the stages and says which modules succeeded, with an
 * extra last flag for the client module. Within a delivery folder the old table is removed first
 * and the new one written last, so no table names modules that are still changing. Stops are
 * noticed between the steps and end the run with kResultCancelled.
 */
#include "manager/distribution/distribute_modules_thread.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string_view>
#include <functional>
#include <exception>
#include <new>
#include <thread>

#include "common/base/kova_app.h"
#include "common/base/registry_keys.h"
#include "common/base/result_codes.h"
#include "common/base/settings.h"
#include "common/mutex_lock.h"
#include "common/package/decompressor.h"
#include "common/package/signature_check.h"
#include "common/updateinfo/module_marks.h"
#include "manager/app/run_status_store.h"
#include "manager/app/worker_observer.h"
#include "manager/distribution/client_update_module.h"
#include "manager/distribution/delivery_folder_status.h"
#include "manager/distribution/delivery_rings.h"
#include "manager/distribution/delivery_record_keeper.h"
#include "manager/distribution/distribute_settings_thread.h"
#include "manager/net/download_progress.h"
#include "manager/net/http_accessor.h"
#include "manager/updateinfo/distribution_info_file.h"
#include "manager/updateinfo/distribution_info_reader.h"
#include "manager/updateinfo/update_info_manager.h"
#include "platform/access_check.h"
#include "platform/delivery_folder.h"
#include "platform/fileutil.h"
#include "platform/folder_copy.h"
#include "platform/folder_copy_ahead.h"
#include "platform/registry.h"
#include "platform/temp_file.h"

namespace {

// The longest path the shell's folder operations take, terminator included.
constexpr std::size_t kMaxOperationPath = 261;

// A folder of the application object; empty when it is not available.
template <class Get>
std::wstring AppFolder(Get get) {
  // Callers must expect an empty path: it comes back when there is no application object and when
  // the getter throws.
  std::wstring out;
  CKOVAApp* app = CKOVAApp::Current();
  if (!app) return out;
  try {
    get(*app, out);
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

std::wstring ElementDownloadPath(const CUpdateInfoElement& module) {
  return AppFolder([&](CKOVAApp& app, std::wstring& out) { app.GetElementDownloadPath(out, module.GetId()); });
}

}  // namespace

CDistributeModulesThread::CDistributeModulesThread() = default;

// The job uses members such as m_downloads, so it is stopped here, while they still exist.
CDistributeModulesThread::~CDistributeModulesThread() { stop(); }

void CDistributeModulesThread::runJob() {
  // The end of the run, for owners that wait for it (a cancelled run was
  // reported by cancel).
  const int result = executeDistributionMain();
  CWorkerObserver* o = getObserver();
  if (!o || result == kResultCancelled) return;
  if (result == kResultSuccess) {
    o->onDone();
  } else {
    o->onFailed(result);
  }
}

// Reaches a download in progress because both runDownload and downloadClientUpdateModule go
// through m_downloads.Run.
void CDistributeModulesThread::abortJob() { m_downloads.Stop(); }

// The accessor is made inside the call, so its life ends with the download. Going through
// m_downloads is what lets abortJob stop it.
int CDistributeModulesThread::runDownload(const CUpdateInfoElement& module, std::wstring* localPath) {
  return m_downloads.Run([&](CDownloadProgress* progress) {
    CHttpAccessor accessor;
    return DownloadSignedFile(&accessor, module.GetPath().c_str(), localPath, getObserver(), progress,
                              module.GetSize());
  });
}

void CDistributeModulesThread::stepStarted(int step) {
  if (CWorkerObserver* o = getObserver()) o->onStepStarted(step);
}

void CDistributeModulesThread::stepFinished(int step, int result) {
  if (CWorkerObserver* o = getObserver()) o->onStepFinished(step, result);
}

void CDistributeModulesThread::reportCause(LONG error, const std::wstring& path) {
  if (CWorkerObserver* o = getObserver()) o->onCause(platform::SystemErrorCause(error, path));
}

// Tries the lock at once and then waits in slices until m_lockWaitMs is used up. With 250 ms the
// slices are 100, 100 and 50. On kResultSuccess the lock is held by the caller's object and stays
// so until that object goes.
int CDistributeModulesThread::lockDistribution(CMutexLock& lock) {
  if (!lock.IsOpened()) {
    LogError(L"[executeDistributionMain]The distribution lock cannot be opened. Function is end.");
    return kResultDistributionBusy;
  }
  if (lock.Lock(0)) return kResultSuccess;
  LogInfo(L"[executeDistributionMain]Another distribution is running. Wait for its end.");
  // Short waits, so that a stop is noticed while another run holds the lock.
  constexpr DWORD kSliceMs = 100;
  for (DWORD waited = 0; waited < m_lockWaitMs;) {
    // Tested before each slice, so a stop takes effect after about 100 ms at the latest.
    if (!isContinuing()) return kResultCancelled;
    const DWORD slice = std::min(kSliceMs, m_lockWaitMs - waited);
    if (lock.Lock(slice)) return kResultSuccess;
    waited += slice;
  }
  LogError(L"[executeDistributionMain]Another distribution is still running. Function is end.");
  return kResultDistributionBusy;
}

// Steps are numbered without gaps for the observer: the n downloads come first, then the cache
// step, then one step per delivery folder. With 3 modules and 2 folders the downloads are 0 to 2,
// the cache is 3 and the folders are 4 and 5.
int CDistributeModulesThread::executeDistributionMain() {
  CMutexLock lock(kDistributionLockName);
  if (const int locked = lockDistribution(lock)) return locked;
  // Read once the lock is held, so a halt set while this run was waiting for another one still
  // counts.
  if (CDeliveryRings().IsHalted()) {
    LogInfo(L"[executeDistributionMain]Deliveries are halted. Function is end.");
    return kResultHalted;
  }
  // A number left from an earlier run would be recorded for the folders if this run's table did
  // not become a generation.
  m_generation = 0;
  LogBlankLine(FALSE);
  LogTitle(L"Download Modules Proccess");
  LogInfo(L"[executeDistributionMain]Start...");
  if (!m_pModuleList) return kResultMissingArgument;
  if (!getRunningFlag() || !isContinuing()) return kResultCancelled;

  // Taken before the cache step, which may append the client module to the list. From then on n is
  // the number of the modules asked for, not the size of the list.
  const int n = static_cast<int>(m_pModuleList->size());
  std::vector<int> results;
  try {
    // One flag for each module, and a last one at index n for the client module.
    results.assign(static_cast<std::size_t>(n) + 1, 0);
  } catch (const std::bad_alloc&) {
    LogError(L"[executeDistributionMain]Memory Error!! Function is end.");
    return kResultOutOfMemory;
  }

  LogInfo(L"[executeDistributionMain]Call downloadUpdateModules");
  int step = 0;
  const int downloaded = downloadUpdateModules(&results, &step);
  // A failure here does not end the run by itself. The flags say which modules can be used, and
  // the cache step goes on with those.
  if (downloaded != kResultSuccess) {
    LogError(L"[executeDistributionMain]downloadUpdateModules is failed. result is %d", downloaded);
  } else {
    LogInfo(L"[executeDistributionMain]downloadUpdateModules is succeeded.");
  }
  if (!isContinuing()) return kResultCancelled;

  // A failed cache step does not end the run either: the folders' steps are still reported, as
  // skipped.
  const bool cacheFailed = createLocalCacheDirectory(&results, n, n) != kResultSuccess;
  if (!isContinuing()) return kResultCancelled;

  LogTitle(L"Distribution Proccess");
  m_tableDelivered = false;
  distributeUpdateModules(n + 1, cacheFailed, &results, n);
  // The delivery marks say what the delivery folders hold: they change only
  // when this run's table reached a folder (or, with none, the local cache).
  // A run that served no folder (its downloads or its cache step failed, or
  // it was cancelled before) leaves the folders and the marks as they were.
  if (m_tableDelivered) recordDeliveredModules(results, n);
  // Asked after the marks are recorded, because a folder served before the stop already holds the
  // new table.
  if (!isContinuing()) return kResultCancelled;

  // Reached at the end of a run that was not cancelled. The results are not looked at, so files
  // that stay behind do not make the delivery fail.
  clearFolderContents(AppFolder([](CKOVAApp& app, std::wstring& out) { app.GetDownloadedFilesDirectory(out); }));
  clearFolderContents(
      AppFolder([](CKOVAApp& app, std::wstring& out) { app.GetCommonDownloadedFilesDirectory(out); }));
  clearFolderContents(AppFolder([](CKOVAApp& app, std::wstring& out) { app.GetDownloadedInfosDirectory(out); }));
  return kResultSuccess;
}

// Downloads the modules one after another and sets the flag of each one that succeeds. A module
// that fails leaves its flag at 0 and the next one is tried, so kResultSuccess means that the list
// was gone through, not that all modules are there.
int CDistributeModulesThread::downloadUpdateModules(std::vector<int>* results, int* step) {
  if (!results || !m_pModuleList || !step) return kResultMissingArgument;
  LogBlankLine(FALSE);
  LogInfo(L"[downloadUpdateModules]Start...");
  LogInfo(L"[downloadUpdateModules]Check inquiry.");
  LogInfo(L"[downloadUpdateModules]Check inquiry is end.");
  const std::size_t n = m_pModuleList->size();
  // The last flag stays 0 until the cache step has the client module.
  results->assign(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (!isContinuing()) return kResultCancelled;
    const CUpdateInfoElement& module = (*m_pModuleList)[i];
    const std::wstring key = module.GetKey();
    const std::wstring id = module.GetIdText();
    LogInfo(L"[downloadUpdateModules]Download Module Start. key is \"%s\", id is \"%s\"", key, id);
    stepStarted(*step);
    const int result = downloadUpdateModule(module);
    // A download ended by a stop reports nothing more: the owner asked for the end.
    if (result == kResultCancelled && !isContinuing()) return kResultCancelled;
    LogInfo(L"[downloadUpdateModules]Download UpdateInfo is end( key is \"%s\", id is \"%s\") result is %d", key, id,
            result);
    // The flag stays 0 in this case too, so the module reaches neither the cache nor the table.
    if (result == kResultNotSignedByVendor) {
      // The owner shows its warning before the run goes on.
      if (CWorkerObserver* o = getObserver()) o->waitStepFinished(*step, result);
    } else {
      stepFinished(*step, result);
      if (result == kResultSuccess) (*results)[i] = 1;
    }
    // The step moves on after a failure as well, which keeps the numbers in line with the
    // positions in the list.
    ++*step;
  }
  return kResultSuccess;
}

// Brings the package to the local disk, by a copy for a local file and by a download otherwise,
// and expands it into the module's own download folder. The cache step takes the files from there.
int CDistributeModulesThread::downloadUpdateModule(const CUpdateInfoElement& module) {
  const std::wstring key = module.GetKey();
  const std::wstring id = module.GetIdText();
  std::wstring file;
  int result = kResultSuccess;
  if (module.IsLocalFile()) {
    const std::wstring folder =
        AppFolder([](CKOVAApp& app, std::wstring& out) { app.GetDownloadedFilesDirectory(out); });
    const std::wstring& source = module.GetPath();
    const std::wstring name = platform::FileNameOf(source);
    // A source that ends without a file name is refused, since the joined path would then name no
    // file in the download folder.
    if (folder.empty() || source.empty() || name.empty()) return kResultFailed;
    LogBlankLine(FALSE);
    LogInfo(L"[downloadUpdateModule]DownloadFile Start. key is \"%s\", ID is \"%s\"", key, id);
    file = platform::JoinPath(folder, name);
    result = platform::CopyFileReplacing(source, file) == ERROR_SUCCESS ? kResultSuccess : kResultCopyFailed;
    LogInfo(L"[downloadUpdateModule]DownloadFile result is %d", result);
  } else {
    LogBlankLine(FALSE);
    LogInfo(L"[downloadUpdateModule]DownloadFile Start. key is \"%s\", ID is \"%s\"", key, id);
    result = runDownload(module, &file);
    LogInfo(L"[downloadUpdateModule]DownloadFile result is %d", result);
    if (result == kResultSuccess) {
      platform::CReadOnlyFile downloaded;
      // Counts what came over the network; a package copied from a local file does not enter the
      // number.
      if (downloaded.Open(file) == ERROR_SUCCESS) CRunStatusStore().AddDownloadedBytes(downloaded.Size());
    }
  }
  if (result != kResultSuccess) return result;
  if (!isContinuing()) return kResultCancelled;

  CTrustChecker trust;
  LogInfo(L"[downloadUpdateModule]Check Trust.File is \"%s\"", file);
  LogInfo(L"[downloadUpdateModule]Check Trust Result is is \"%d\"", trust.CheckFileTrusted(file));

  const std::wstring folder = ElementDownloadPath(module);
  if (folder.empty()) return kResultFailed;
  LogInfo(L"[downloadUpdateModule]Start Decompress.");
  CDecompressor decompressor;
  result = decompressor.Decompress(file, folder);
  LogInfo(L"[downloadUpdateModule]End Decompress. result is %d", result);
  if (result != kResultSuccess) return result;
  if (!isContinuing()) return kResultCancelled;

  LogInfo(L"[downloadUpdateModule]Check TrustDirectory.Dir is \"%s\"", folder);
  LogInfo(L"[downloadUpdateModule]Check TrustDirectory is end.result is \"%d\"", trust.CheckDirectoryTrusted(folder));
  LogInfo(L"[downloadUpdateModule]DownloadFile End. key is \"%s\", ID is \"%s\"", key, id);
  LogBlankLine(FALSE);
  return kResultSuccess;
}

int CDistributeModulesThread::getLocalCacheFolder(std::wstring* out) {
  if (!out) return kResultMissingArgument;
  return GetLocalCacheDirectory(*out);
}

// A module's cache folder is named by its id text, the same text that distributedIds returns and
// that names the folder in the delivery folders.
int CDistributeModulesThread::getModuleCacheFolder(const CUpdateInfoElement& module, std::wstring* out) {
  if (!out) return kResultMissingArgument;
  std::wstring cache;
  if (const int result = getLocalCacheFolder(&cache)) return result;
  *out = platform::JoinPath(cache, module.GetIdText());
  return kResultSuccess;
}

// The source does its downloads through this runner, so that abortJob stops the client module's
// download like the others.
int CDistributeModulesThread::downloadClientUpdateModule(bool* found, CUpdateInfoElement* module) {
  CClientUpdateModuleSource source;
  source.SetDownloadRunner([this](const std::function<int(CDownloadProgress*)>& download) {
    return m_downloads.Run(download);
  });
  return source.DownloadClientUpdateModule(getObserver(), found, module);
}

// Fills the local cache and writes its table. n is the number of modules before the client module
// is added, and results must hold n + 1 flags. Files are moved out of the download folders, so a
// second call would not find them there. Any failure ends the step, and executeDistributionMain
// then skips all the delivery folders.
int CDistributeModulesThread::createLocalCacheDirectory(std::vector<int>* results, int n, int step) {
  stepStarted(step);
  CUpdateInfoManager table;
  CUpdateInfoElement clientModule;
  int result = kResultSuccess;
  // Ends go through here so that the observer gets the end of the step it saw begin. The returns
  // after a stop leave it out on purpose: the owner asked for the end.
  auto finish = [&](int r) {
    stepFinished(step, r);
    return r;
  };
  if (!results || n < 0 || step < 0 || !m_pModuleList || results->size() < static_cast<std::size_t>(n) + 1)
    return finish(kResultMissingArgument);

  LogBlankLine(FALSE);
  LogTitle(L"Download SelfUpdateModule Proccess");
  bool found = false;
  result = downloadClientUpdateModule(&found, &clientModule);
  if (result == kResultCancelled && !isContinuing()) return kResultCancelled;
  if (result == kResultNotSignedByVendor) {
    if (CWorkerObserver* o = getObserver()) o->waitClientModuleUntrusted();
  }
  // Without a usable answer about the client module no table is written, even when all other
  // downloads succeeded.
  if (result != kResultSuccess) return finish(result);
  // The list now has n + 1 entries, and flag n belongs to the last one. distributedIds relies on
  // this pairing.
  if (found) {
    m_pModuleList->push_back(clientModule);
    (*results)[static_cast<std::size_t>(n)] = 1;
  }

  LogBlankLine(FALSE);
  LogTitle(L"Create LocalCache Proccess");
  std::wstring cache;
  result = getLocalCacheFolder(&cache);
  if (result != kResultSuccess) return finish(result);

  for (std::size_t i = 0; i < m_pModuleList->size(); ++i) {
    if (!isContinuing()) return kResultCancelled;
    LogBlankLine(FALSE);
    const CUpdateInfoElement& module = (*m_pModuleList)[i];
    const std::wstring key = module.GetKey();
    const std::wstring id = module.GetIdText();
    const int index = static_cast<int>(i);
    if (index < n && (*results)[i] == 0) {
      LogInfo(L"[createLocalCacheDirectory]Skip Copy. key is \"%s\".id is \"%s\"", key, id);
      continue;
    }
    // Beyond the first n entries, the one accepted is the client module added just now. An entry
    // without a flag of its own is logged and left out.
    if (index >= n && !(index == n && found)) {
      LogError(L"[createLocalCacheDirectory]unkown index. i = %d, nDownloadResultsNum is %d.key is \"%s\".id is \"%s\"",
               index, n, key, id);
      continue;
    }
    LogInfo(L"**********Copy UpdateModules. key is \"%s\".id is \"%s\"**********", key, id);
    std::wstring target;
    result = getModuleCacheFolder(module, &target);
    if (result != kResultSuccess) break;
    LogInfo(L"[createLocalCacheDirectory]TargetDir is \"%s\"", target);
    // An existing folder is kept, and the files in it are replaced name by name below.
    if (platform::FolderExists(target)) {
      LogInfo(L"[createLocalCacheDirectory]TargetDir \"%s\" is exist.Skip CreateDirectory.", target);
    } else {
      LogInfo(L"[createLocalCacheDirectory]TargetDir \"%s\" is not exist. Start CreateDirectory.", target);
      if (!CreateDirectories(target)) {
        const DWORD error = platform::GetLastError();
        LogError(L"[createLocalCacheDirectory]Failed .TargetDir \"%s\" !! err is 0x%08x", target, error);
        // The error was saved before the log call, which could change the last error.
        reportCause(static_cast<LONG>(error), target);
        result = kResultCacheFolderCreateFailed;
        break;
      }
    }
    const std::wstring source = ElementDownloadPath(module);
    // A module flagged as downloaded must have its expanded files here, so a missing folder ends
    // the step instead of giving an empty module.
    if (!platform::FolderExists(source)) {
      LogError(L"[createLocalCacheDirectory]Download Module's Directory is not found. path is \"%s\"", source);
      result = kResultCacheFileFailed;
      break;
    }
    for (const std::wstring& name : platform::ListFolder(source)) {
      const std::wstring from = platform::JoinPath(source, name);
      if (!platform::FileExists(from)) continue;
      if (!isContinuing()) return kResultCancelled;
      const std::wstring to = platform::JoinPath(target, name);
      if (platform::FileExists(to)) {
        LogInfo(L"[createLocalCacheDirectory]\"%s\" is exist.Start Remove.", to);
        // The old file goes first, so that the move finds its name free.
        if (!platform::DeleteFileW(to)) {
          LogError(L"[createLocalCacheDirectory]Remove \"%s\" is Failed. err is 0x%08x", to, platform::GetLastError());
          result = kResultCacheFileFailed;
          // Leaves the loop over the files alone. The test of result after that loop ends the loop
          // over the modules.
          break;
        }
      }
      LogInfo(L"[createLocalCacheDirectory]Start Move.From\"%s\" to \"%s\".", from, to);
      if (!platform::MoveFileW(from, to)) {
        LogError(L"[createLocalCacheDirectory]Move Failed.From\"%s\" to \"%s\". err is 0x%08x", from, to,
                 platform::GetLastError());
        result = kResultCacheFileFailed;
        break;
      }
      LogInfo(L"[createLocalCacheDirectory]Endt Move.From\"%s\" to \"%s\".", from, to);
    }
    if (result != kResultSuccess) break;
    // A module enters the table after the last of its files is in the cache, so the table does not
    // name a half-filled folder.
    table.Add(module);
    LogWrite(0, FALSE, L"**********End UpdateModules. key is \"%s\".id is \"%s\"**********", key, id);
  }
  if (result != kResultSuccess) return finish(result);
  // The expanded files were written without a flush each: the files the
  // table names reach the disk, in one flush of the cache's file system,
  // before the table.
  if (const LONG flushed = table.GetCount() ? platform::FlushFileSystemOf(cache) : ERROR_SUCCESS;
      flushed != ERROR_SUCCESS) {
    LogError(L"[createLocalCacheDirectory]Flush Failed. path is \"%s\". err is 0x%08x", cache,
             static_cast<DWORD>(flushed));
    // The table is not written in this case, since it could name files that are lost in a power
    // failure.
    return finish(kResultCacheFileFailed);
  }

  LogBlankLine(FALSE);
  LogTitle(L"Create DistributionInfo.tbl Proccess");
  LogInfo(L"[createLocalCacheDirectory]Start OutputDistributionInfoFile.");
  const int written = table.OutputDistributionInfoFile();
  if (written != kResultSuccess) {
    LogWarn(L"[createLocalCacheDirectory]End OutputDistributionInfoFile.err is %d", written);
    return finish(kResultTableWriteFailed);
  }
  // The table is in the cache: it is a generation now (the newest one again
  // when it has the same bytes).
  std::string tableBytes;
  std::vector<std::uint64_t> tableIds;
  if (CDeliveryFolderStatus::ReadTable(cache, &tableBytes) &&
      distribution_info::ReadModuleIds(std::string_view(tableBytes), &tableIds)) {
    std::vector<std::wstring> ids;
    // The ids are formatted from the numbers in the table, in the order the table has them.
    for (std::uint64_t id : tableIds) ids.push_back(FormatIdLower(id));
    static const std::vector<std::wstring> kNone;
    // Returns 0 when the generation could not be recorded. The run goes on, and
    // distributeUpdateModules then records no holding for its folders.
    m_generation = CDeliveryRings().RecordGeneration(tableBytes, ids, cache, static_cast<std::int64_t>(std::time(nullptr)),
                                                     m_pDeliveryFolders ? *m_pDeliveryFolders : kNone);
  }
  LogInfo(L"[createLocalCacheDirectory]End.");
  return finish(kResultSuccess);
}

// Serves the delivery folders one by one, with step numbers from firstStep on. A folder that fails
// does not keep the next ones from being served. The results of the folders go to the observer, so
// kResultSuccess here does not mean that all of them were served.
int CDistributeModulesThread::distributeUpdateModules(int firstStep, bool cacheFailed, const std::vector<int>* results,
                                                      int n) {
  if (firstStep < 0 || n < 0 || !results || !m_pDeliveryFolders) return kResultMissingArgument;
  LogInfo(L"[distributeUpdateModules]Function Start.");
  LogBlankLine(FALSE);
  // Folders are opened and probed anew in each run, since they may have been replaced since the
  // last one.
  m_servedFolders.clear();
  std::wstring cache;
  if (!cacheFailed && m_pModuleList && getLocalCacheFolder(&cache) == kResultSuccess) {
    // The copies, in the order the folders below ask for them, are made
    // ahead while a folder is published and flushed. What killed runs left
    // in the folders goes first: the copies ahead use the same temp names.
    const std::vector<std::wstring> ids = distributedIds(*results, n);
    m_pRecords = std::make_unique<CDeliveryRecordKeeper>(DeliveryRecordsFolder(), cache);
    std::vector<platform::CFolderCopyAhead::Job> jobs;
    for (const std::wstring& folder : *m_pDeliveryFolders) {
      // Folders the loop below will skip get no copies, because nobody would take them.
      if (ringSkip(folder) != kResultSuccess) continue;
      const CServedFolder& served = servedFolder(folder);
      // A folder that is not there yet is made when its turn comes and
      // copied into then.
      if (!served.folder->IsOpen()) continue;
      for (const std::wstring& id : ids) {
        // A module folder still as its record says is neither read nor copied.
        if (m_pRecords->Unchanged(*served.folder, served.abilities.owners, id)) continue;
        jobs.push_back({platform::JoinPath(cache, id), platform::JoinPath(folder, id), served.abilities, true,
                        served.folder, id});
      }
    }
    // Without jobs there is no object for copies ahead, and copyDir makes its copies itself.
    if (!ids.empty() && !jobs.empty())
      m_pCopyAhead = std::make_unique<platform::CFolderCopyAhead>(std::move(jobs), ids.size());
  }
  // Clears the run's state at every return below. The copies ahead go first because they work in
  // the served folders, then the folders, then the records.
  struct StopCopyAhead {
    std::unique_ptr<platform::CFolderCopyAhead>& ahead;
    std::map<std::wstring, CServedFolder>& served;
    std::unique_ptr<CDeliveryRecordKeeper>& records;
    ~StopCopyAhead() {
      ahead.reset();
      served.clear();
      records.reset();
    }
  } stopCopyAhead{m_pCopyAhead, m_servedFolders, m_pRecords};
  // With no delivery folders configured, the table in the local cache is the delivery, and the
  // marks may follow it.
  if (!cacheFailed && m_pDeliveryFolders->empty()) m_tableDelivered = true;
  for (std::size_t j = 0; j < m_pDeliveryFolders->size(); ++j) {
    const std::wstring& folder = (*m_pDeliveryFolders)[j];
    const int step = firstStep + static_cast<int>(j);
    stepStarted(step);
    LogWrite(0, FALSE, L"********** StartDistribution(%s) **********", folder);
    LogBlankLine(FALSE);
    // Every folder still gets its step started and finished, so the owner sees a result for each
    // one.
    if (cacheFailed) {
      LogInfo(L"Skip distribution.");
      LogWrite(0, FALSE, L"********** EndDistribution(%s) **********", folder);
      LogBlankLine(FALSE);
      stepFinished(step, kResultDistributionSkipped);
      continue;
    }
    if (const int skipped = ringSkip(folder)) {
      LogInfo(skipped == kResultFolderPinned ? L"Skip distribution. The folder is pinned by a rollback."
                                             : L"Skip distribution. The folder waits for the soak of the pilot ring.");
      LogWrite(0, FALSE, L"********** EndDistribution(%s) **********", folder);
      LogBlankLine(FALSE);
      stepFinished(step, skipped);
      continue;
    }
    LogInfo(L"[distributeUpdateModules]Call distribute");
    const int result = distribute(folder, results, n);
    LogInfo(L"[distributeUpdateModules]End distribute result is %d", result);
    // A folder whose delivery failed may hold a mix of old and new modules, so 0 is recorded for
    // it instead of a number. If generation 8 reaches folder A and fails on B, A is recorded with
    // 8 and B with 0.
    if (m_generation > 0)
      CDeliveryRings().RecordHeld(folder, result == kResultSuccess ? m_generation : 0, static_cast<std::int64_t>(std::time(nullptr)),
                                  *m_pDeliveryFolders);
    LogWrite(0, FALSE, L"********** EndDistribution(%s) **********", folder);
    LogBlankLine(FALSE);
    stepFinished(step, result);
    // One folder with the new table is enough for the marks to change.
    if (result == kResultSuccess) m_tableDelivered = true;
    // Asked after the folder's end is recorded and reported, so a stop does not hide what was
    // already delivered.
    if (!isContinuing()) return kResultCancelled;
  }
  return kResultSuccess;
}

// Serves folder with the modules this run has in the cache. The empty last argument makes
// serveFolder take the table of the local cache.
int CDistributeModulesThread::distribute(const std::wstring& folder, const std::vector<int>* results, int n) {
  if (folder.empty() || !results || n < 0) return kResultMissingArgument;
  if (!m_pModuleList) return serveFolder(folder, nullptr, {});
  const std::vector<std::wstring> ids = distributedIds(*results, n);
  return serveFolder(folder, &ids, {});
}

// Delivers a kept generation instead of the current one: table is the path of its table file and
// ids are the modules it names. The modules themselves still come from the local cache, so their
// folders must be there.
int CDistributeModulesThread::distributeGeneration(const std::wstring& folder, const std::vector<std::wstring>& ids,
                                                   const std::wstring& table) {
  if (folder.empty() || table.empty()) return kResultMissingArgument;
  // A promotion or rollback trusts and keeps the delivery record as a run does.
  std::wstring cache;
  if (!m_pRecords && getLocalCacheFolder(&cache) == kResultSuccess)
    m_pRecords = std::make_unique<CDeliveryRecordKeeper>(DeliveryRecordsFolder(), cache);
  return serveFolder(folder, &ids, table);
}

// Brings one folder to the given modules and table. The order matters: remove the old table,
// flush, copy the modules, add the settings file if it is missing, flush, write the new table,
// write the record. An interruption in between leaves a folder without a table, not one whose
// table names incomplete modules.
int CDistributeModulesThread::serveFolder(const std::wstring& folder, const std::vector<std::wstring>* ids,
                                          const std::wstring& tableSource) {
  LogInfo(L"[distribute]Function Start.");
  // The folder is opened once (a folder itself, not a link); every name in
  // it is looked at, read, copied and removed relative to it from now on.
  const CServedFolder* served = &servedFolder(folder);
  if (!served->folder->IsOpen()) {
    LogInfo(L"[distribute]Target Directory %s is not found.", folder);
    platform::CDeliveryFolder made;
    if (const LONG code = made.Create(folder)) {
      LogError(L"[distribute] Failed CreateDirectory(%s).err is 0x%08x", folder, static_cast<DWORD>(code));
      reportCause(code, folder);
      return kResultDeliveryFolderCreateFailed;
    }
    // Hands over the folder just created, still open, so that it is not looked up by its path
    // again. The closed entry in m_servedFolders is replaced.
    served = &servedFolder(folder, &made);
  }
  // The reference stays valid during the copies: copyDir asks servedFolder for the same folder,
  // and an open entry is returned as it is, not replaced.
  const platform::CDeliveryFolder& target = *served->folder;
  const platform::CFolderAbilities abilities = served->abilities;
  // The old table goes first: while the module folders change, no table
  // names them.
  const std::wstring table = target.PathOf(distribution_info::kFileName);
  if (const platform::CEntryStat old = target.Stat(distribution_info::kFileName);
      old.kind != platform::CEntryStat::kMissing && old.kind != platform::CEntryStat::kFolder) {
    LogInfo(L"[distribute]DistributionInfoFile(%s) is exist.", table);
    if (const LONG code = target.RemoveFile(distribution_info::kFileName)) {
      LogError(L"[distribute]DeleteFile(%s) is failed. err is 0x%08x", table, static_cast<DWORD>(code));
      reportCause(code, table);
      // Nothing has changed yet at this point, so the folder keeps its old table together with its
      // old modules.
      return kResultOldTableDeleteFailed;
    }
    LogInfo(L"[distribute]DeleteFile(%s) is succeeded.", table);
  }
  // The table's removal reaches the disk before any module folder changes.
  target.FlushEntries();
  std::wstring cache;
  if (const int result = getLocalCacheFolder(&cache)) return result;
  if (!ids) return kResultMissingArgument;

  for (const std::wstring& id : *ids) {
    const std::wstring source = platform::JoinPath(cache, id);
    LogInfo(L"[distribute]SrcDir is \"%s\"", source);
    const std::wstring destination = target.PathOf(id);
    LogInfo(L"[distribute]DstDir is \"%s\"", destination);
    // The keeper remembers its answer, so a module left out of the copies ahead is left out here
    // too.
    if (m_pRecords && m_pRecords->Unchanged(target, abilities.owners, id)) {
      LogInfo(L"[distribute]DstDir(\"%s\") is as recorded at its delivery. Skip copy.", destination);
      continue;
    }
    // Something else under the name (a link, a file someone put there) is
    // replaced by the copy as a whole.
    if (target.Stat(id).kind == platform::CEntryStat::kMissing) {
      LogInfo(L"[distribute]DstDir(\"%s\") is not exist.", destination);
      // The mode is given at creation when the folder supports that and folderMode is an actual
      // mode. The two special values name no mode that could be passed on.
      const bool modeAtCreation = abilities.folderCreatedWithMode && abilities.folderMode != platform::kSourceMode &&
                                  abilities.folderMode != platform::kCreationMode;
      if (const LONG code = modeAtCreation ? target.CreateFolderWithMode(id, abilities.folderMode)
                                           : target.CreateFolder(id)) {
        LogError(L"[distribute]CreateDirectory(\"%s\") is failed. err is 0x%08x.", destination,
                 static_cast<DWORD>(code));
        reportCause(code, destination);
        return kResultDeliveryFolderCreateFailed;
      }
      LogInfo(L"[distribute]DstDir(\"%s\") is created.", destination);
    }
    LogBlankLine(FALSE);
    LogInfo(L"[distribute]call copyDir");
    const int result = copyDir(source, destination);
    LogInfo(L"[distribute]end copyDir. result is %d", result);
    if (result != kResultSuccess) {
      LogError(L"[distribute]end copyDir. result is %d", result);
      // The modules after this one are not tried, and the folder stays without a table until a
      // later delivery succeeds.
      return result;
    }
  }

  // The module folders reach the disk before the table that names them;
  // the new table comes last, under a temp name renamed into place. No
  // table names copies whose data could not be written.
  // A folder that never had the common settings file (the method was not
  // distributed into it yet) gets it here, so that its clients read the
  // method and the folder verifies complete.
  const std::wstring settings = CommonSettingsFile();
  // A settings file that is already there is left alone, even when its content differs from the
  // local one.
  if (platform::IsRegularFile(settings) &&
      target.Stat(kCommonSettingsFileName).kind == platform::CEntryStat::kMissing) {
    std::wstring cause;
    if (const int result = CopyCommonSettingsInto(target, abilities, &cause)) {
      if (CWorkerObserver* o = getObserver(); o && !cause.empty()) o->onCause(cause);
      return result;
    }
  }
  const LONG flushed = target.FlushFileSystem();
  std::wstring cacheTable = tableSource;
  // A run passes no table and gets the one of the local cache; distributeGeneration passes the
  // kept table of its generation.
  if (cacheTable.empty()) {
    if (const int result = GetDistributionInfoFilePath(cacheTable)) return result;
  }
  LogInfo(L"[distribute]Copy \"%s\"->\"%s\"", cacheTable, table);
  // A failed flush takes the place of the copy's result, so the table is not copied and the error
  // is reported in the same way.
  const LONG copied = flushed != ERROR_SUCCESS ? flushed
                                               : platform::CopyFileReplacing(cacheTable, target, distribution_info::kFileName,
                                                                             abilities.fileMode, abilities);
  if (copied != ERROR_SUCCESS) {
    LogError(L"[distribute]Copy File is failed. err is 0x%08x", static_cast<DWORD>(copied));
    reportCause(copied, table);
    return kResultCopyFailed;
  }
  LogInfo(L"[distribute]Copy File is succeeded.");
  // What the folder holds is on disk now: its record follows.
  if (m_pRecords && ids && !m_pRecords->Write(target, *ids))
    LogWarn(L"[distribute]The delivery record of \"%s\" is not written.", folder);
  // A record that could not be written gives a warning and no failure. The delivery itself is
  // complete, and the record just serves to save work next time.
  return kResultSuccess;
}

// Gives kResultSuccess when a run may serve the folder. Without a pilot among the folders, all
// that are not pinned are served. With A pilot and B broad, A is served and B waits. A pin is
// tested first, so it holds for a pilot folder as well.
int CDistributeModulesThread::ringSkip(const std::wstring& folder) const {
  if (!m_pDeliveryFolders) return kResultSuccess;
  const CDeliveryRings rings;
  const CFolderRing ring = rings.Folder(folder);
  if (ring.pinned) return kResultFolderPinned;
  if (!ring.pilot && rings.AnyPilot(*m_pDeliveryFolders)) return kResultWaitingForSoak;
  return kResultSuccess;
}

// Opens, sweeps and probes a folder once and keeps the result for later calls. made is a folder
// the caller has just created; it is moved from.
const CDistributeModulesThread::CServedFolder& CDistributeModulesThread::servedFolder(
    const std::wstring& folder, platform::CDeliveryFolder* made) {
  const auto known = m_servedFolders.find(folder);
  // An entry that is not open does not count as known, so a folder that was missing when the
  // copies ahead were planned is tried again at its turn.
  if (known != m_servedFolders.end() && known->second.folder->IsOpen()) return known->second;
  auto opened = std::make_shared<platform::CDeliveryFolder>();
  if (made) {
    *opened = std::move(*made);
  } else {
    opened->Open(folder);
  }
  // The sweep comes first: the probe and the copies use the same temp names.
  platform::RemoveLeftoverTempEntries(*opened);
  // A folder that is not open is probed by its path instead, so abilities has a value in both
  // cases.
  CServedFolder served{opened, opened->IsOpen() ? platform::ProbeFolder(*opened) : platform::ProbeFolder(folder)};
  return m_servedFolders.insert_or_assign(folder, std::move(served)).first->second;
}

// The ids to deliver, in list order. Both the copies ahead and serveFolder use this list, which
// keeps their order the same. With n = 2, flags 1, 0, 1 and the list A, B, C, where C is the
// client module, the result is A and C.
std::vector<std::wstring> CDistributeModulesThread::distributedIds(const std::vector<int>& results, int n) const {
  std::vector<std::wstring> ids;
  if (!m_pModuleList || n < 0) return ids;
  for (std::size_t i = 0; i < m_pModuleList->size(); ++i) {
    // The appended client module pairs with flag n.
    const std::size_t flag = i < static_cast<std::size_t>(n) ? i : static_cast<std::size_t>(n);
    // Leaves out entries beyond the client module, entries without a flag and those that did not
    // succeed.
    if (i > static_cast<std::size_t>(n) || flag >= results.size() || results[flag] == 0) continue;
    ids.push_back((*m_pModuleList)[i].GetIdText());
  }
  return ids;
}

// Puts one module folder of the cache into a delivery folder, with the copy made ahead if there is
// one and a new copy otherwise. destination must lie directly in the delivery folder, because its
// parent is looked up as the served folder. The limit allows 258 characters for source and 260 for
// destination.
int CDistributeModulesThread::copyDir(const std::wstring& source, const std::wstring& destination) {
  if (source.empty() || destination.empty()) return kResultMissingArgument;
  // The source with "\*" appended and the destination, each with its
  // terminator, must fit the shell's path buffers.
  if (source.size() + 3 > kMaxOperationPath || destination.size() + 1 > kMaxOperationPath) return kResultFailed;
  LogInfo(L"[copyDir]FileOperation(Copy) \"%s\"->\"%s\"", source + L"/*", destination);
  // The run flushes the delivery folder's file system before its table
  // names the copy.
  // A module folder that already holds exactly the cache's files is left
  // as it is.
  const CServedFolder& served = servedFolder(platform::FolderOf(destination));
  const platform::CFolderAbilities abilities = served.abilities;
  const std::wstring name = platform::FileNameOf(destination);
  // Used for the first try without a copy ahead and again after a full disk. The copy is staged
  // first and takes its place with Commit, and a failure while staging returns before that.
  const auto copyNow = [&]() -> LONG {
    if (!served.folder->IsOpen()) return ERROR_PATH_NOT_FOUND;
    platform::CStagedFolderCopy copy;
    if (const LONG code =
            copy.Stage(source, *served.folder, name, /*flush=*/false, nullptr, abilities, /*keepIdentical=*/true))
      return code;
    return copy.Commit();
  };
  std::unique_ptr<platform::CStagedFolderCopy> ready;
  // Nothing comes back when no copy was planned or none is ready to use, and the copy is then made
  // on the spot.
  if (m_pCopyAhead) ready = m_pCopyAhead->Take(source, destination);
  LONG copied = ready ? ready->Commit() : copyNow();
  // The retry happens once at most, since m_pCopyAhead is empty afterwards. The folders that
  // follow are then copied without copies ahead.
  if (copied == platform::ERROR_DISK_FULL && m_pCopyAhead) {
    // The copies made ahead for the next folder may hold the space this one
    // needs: they go, and the copy is tried once more without them.
    m_pCopyAhead.reset();
    copied = copyNow();
  }
  if (copied != ERROR_SUCCESS) {
    LogError(L"[copyDir]operation is faied. err is 0x%08x", static_cast<DWORD>(copied));
    reportCause(copied, destination);
    return kResultCopyFailed;
  }
  return kResultSuccess;
}

// An empty path is refused because AppFolder returns one when the application has no such folder.
// With room for three more characters, a folder path may have up to 258.
int CDistributeModulesThread::clearFolderContents(const std::wstring& folder) {
  if (folder.empty()) return kResultMissingArgument;
  if (folder.size() + 3 > kMaxOperationPath) return kResultFailed;
  return platform::EmptyFolder(folder) ? kResultSuccess : kResultCopyFailed;
}

void CDistributeModulesThread::recordDeliveredModules(const std::vector<int>& results, int n) {
  // The modules of the list that the table names; the client tool's module
  // (appended after the first n) is not marked.
  std::vector<std::uint64_t> ids;
  if (m_pModuleList) {
    // The bound n leaves out the client module, although its flag may be set.
    for (std::size_t i = 0; i < static_cast<std::size_t>(n) && i < m_pModuleList->size() && i < results.size(); ++i) {
      if (results[i] != 0) ids.push_back((*m_pModuleList)[i].GetId());
    }
  }
  CDeliveryMarks::Replace(ids);
}
