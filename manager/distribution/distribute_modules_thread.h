// CDistributeModulesThread: one distribution run on a worker thread. Obtains
// every module of the list (download, or copy of a file that lies beside its
// cached update information), extracts it, moves the files into the local
// cache, writes DistributionInfo.tbl for exactly the modules placed there,
// copies the module folders and then the table into every delivery folder,
// empties the download folders and records the obtained modules under the
// Delivery key. The marks change only when the run's table reached a
// delivery folder: a run that served none leaves them as the folders are.
//
// Steps (numbers the observer hears): i < n the download of module i; n the
// local cache and table; n + 1 + j delivery folder j. Every step reports
// onStepStarted and onStepFinished; a download refused because its package
// is not signed by the vendor is reported with waitStepFinished(step, 35).
// The run ends with onDone, or onFailed when it could not run at all (2,
// 11); a cancelled run reports nothing after the step under way.
//
// A delivery folder is served so that a reader never finds a table that
// names an incomplete module folder: the old table goes first, each module
// folder takes its name only when its copy is complete (a temp folder that
// is renamed, or exchanged with the old folder, or, on file systems without
// an exchange such as SMB, NFS and FUSE, takes the name after the old folder
// was moved aside), and the new table is copied last under a temp name and
// renamed into place. A module folder that already holds exactly the cache's
// files (names, sizes, SHA-256) is left as it is. What is delivered is
// readable by every client: files 0644, folders 0755 whatever the umask
// (see platform::ProbeFolder for folders with a setgid bit or a default
// ACL). A folder without VESKACommonSettings.ini gets it before the table. The module folders
// are copied ahead on worker threads (into temp folders, one delivery
// folder ahead) while the run publishes, flushes and reports the current
// one; steps, log and publishing keep their order.
//
// A run holds the machine-wide distribution lock from its start to its end:
// a second run (another window, another user, veskactl) waits for it a
// bounded time and then ends with 29 without touching anything.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/updateinfo/update_info_element.h"
#include "manager/app/thread_base.h"
#include "manager/net/stoppable_downloads.h"
#include "platform/delivery_folder.h"
#include "platform/folder_copy.h"

class CDeliveryRecordKeeper;
class CDownloadProgress;
class CMutexLock;
namespace platform {
class CFolderCopyAhead;
}

class CDistributeModulesThread : public CWorkerThreadBase {
 public:
  CDistributeModulesThread();
  ~CDistributeModulesThread() override;

  // The modules in the order of the target list; not owned. The run may
  // append the client tool's module.
  virtual void setModuleList(std::vector<CUpdateInfoElement>* modules) { m_pModuleList = modules; }
  virtual std::vector<CUpdateInfoElement>* getModuleList() const { return m_pModuleList; }
  // The delivery folders in their order; not owned.
  virtual void setDeliveryFolderList(const std::vector<std::wstring>* folders) { m_pDeliveryFolders = folders; }
  virtual const std::vector<std::wstring>* getDeliveryFolderList() const { return m_pDeliveryFolders; }

  // The whole run: 0, 2 without a module list, 11, 29 when another run
  // kept the distribution lock for the whole wait, or 34 when cancelled.
  virtual int executeDistributionMain();
  // How long a run waits for another run to end before it gives up (29).
  void setLockWaitMilliseconds(DWORD milliseconds) { m_lockWaitMs = milliseconds; }
  static constexpr DWORD kDefaultLockWaitMs = 30000;
  // Downloads and extracts every module; flag i of results becomes 1 for
  // each module obtained. step advances by one per module.
  virtual int downloadUpdateModules(std::vector<int>* results, int* step);
  virtual int downloadUpdateModule(const CUpdateInfoElement& module);
  virtual int getLocalCacheFolder(std::wstring* out);
  virtual int getModuleCacheFolder(const CUpdateInfoElement& module, std::wstring* out);
  // The local cache step; its result (also reported for the step).
  virtual int createLocalCacheDirectory(std::vector<int>* results, int n, int step);
  virtual int distributeUpdateModules(int firstStep, bool cacheFailed, const std::vector<int>* results, int n);
  // Serves one delivery folder: 0, 2, 15, 17, 23.
  virtual int distribute(const std::wstring& folder, const std::vector<int>* results, int n);
  // Serves one delivery folder as distribute does, with the module folders
  // ids of the local cache and table (a kept generation's) as its table:
  // promotions and rollbacks publish exactly as a run does.
  int distributeGeneration(const std::wstring& folder, const std::vector<std::wstring>& ids,
                           const std::wstring& table);
  // Makes destination a complete copy of source: 0, 1 (a path too long),
  // 2, 17.
  virtual int copyDir(const std::wstring& source, const std::wstring& destination);
  // Removes everything inside folder: 0, 1, 2, 17.
  virtual int clearFolderContents(const std::wstring& folder);
  // Makes the Delivery key hold exactly the obtained modules of the list,
  // in one change (never empty in between); failures are ignored.
  virtual void recordDeliveredModules(const std::vector<int>& results, int n);

  // The client tool's own update module: a result, whether one was found
  // and, when found, its element with its files extracted into its
  // extraction folder (CClientUpdateModuleSource).
  virtual int downloadClientUpdateModule(bool* found, CUpdateInfoElement* module);

 protected:
  void runJob() override;
  // Ends the download that is running, so a stop is not held up by it.
  void abortJob() override;

 private:
  int runDownload(const CUpdateInfoElement& module, std::wstring* localPath);
  // Takes the machine-wide distribution lock: 0, 29, or 34 when stopped
  // while waiting.
  int lockDistribution(CMutexLock& lock);
  void stepStarted(int step);
  void stepFinished(int step, int result);
  // Tells the observer why what the step does failed: the system's words
  // for error and the path.
  void reportCause(LONG error, const std::wstring& path);
  // A delivery folder as the run serves it: held open from the first time
  // the run looks at it, and what its file system does, asked once per run
  // (after the folder's leftover temp entries are removed).
  struct CServedFolder {
    std::shared_ptr<platform::CDeliveryFolder> folder;
    platform::CFolderAbilities abilities;
  };
  // The folder opened (or, made, taken) when it is not open yet; its
  // folder is not open when it cannot be opened.
  const CServedFolder& servedFolder(const std::wstring& folder, platform::CDeliveryFolder* made = nullptr);
  // The ids of the modules a delivery folder receives, in list order.
  std::vector<std::wstring> distributedIds(const std::vector<int>& results, int n) const;
  // Serves folder with the module folders ids (null: 2 once the old table
  // is gone) and then table (empty: the local cache's).
  int serveFolder(const std::wstring& folder, const std::vector<std::wstring>* ids, const std::wstring& table);
  // With a pilot ring or pins: whether the run leaves folder as it is, and
  // the row's result then (0 when it serves it).
  int ringSkip(const std::wstring& folder) const;

  std::vector<CUpdateInfoElement>* m_pModuleList = nullptr;
  const std::vector<std::wstring>* m_pDeliveryFolders = nullptr;
  CStoppableDownloads m_downloads;
  DWORD m_lockWaitMs = kDefaultLockWaitMs;
  // While the delivery folders are served: the module folders copied ahead.
  std::unique_ptr<platform::CFolderCopyAhead> m_pCopyAhead;
  std::map<std::wstring, CServedFolder> m_servedFolders;
  // This run's table reached a delivery folder (or, with none, the cache).
  bool m_tableDelivered = false;
  // The generation the run's table is (0 when none was recorded).
  int m_generation = 0;
  // While the delivery folders are served: what the last runs delivered.
  std::unique_ptr<CDeliveryRecordKeeper> m_pRecords;
};
