// CSearchAppUpdateInfoThread: the search for update information on a
// worker thread. Downloads the key table, then one update-information file
// per key, all from the vendor hosts read once as the search starts, and
// parses each into the manager it was given, in the table's order; a key's
// file is fetched while the one before it is parsed. Reports to its
// observer: search progress (total, processed) before each key and (1, 1) at
// the end, then done; failed with the result code when the search fails (not
// when it was cancelled). One search per object.
#pragma once

#include <cstdint>
#include <string>

#include "manager/app/thread_base.h"
#include "manager/net/stoppable_downloads.h"

class CUpdateInfoManager;
class CUpdateInfoKeyTableAppElement;
class CUpdateInfoKeyTableKeyElement;
class CURLTypeMap;
class CDownloadProgress;

class CSearchAppUpdateInfoThread : public CWorkerThreadBase {
 public:
  CSearchAppUpdateInfoThread();
  ~CSearchAppUpdateInfoThread() override;

  virtual void setUpdateInfoManager(CUpdateInfoManager* manager) { m_pUpdateInfoManager = manager; }
  virtual CUpdateInfoManager* getUpdateInfoManager() const { return m_pUpdateInfoManager; }

  // The whole search; a result code (0, 2, 3, 5, 8, 34, 35, ...).
  virtual int searchUpdateInfo();
  // One key's file: checks the connection, downloads the signed cabinet from
  // address and expands it; the table's path in outPath.
  virtual int fetchUpdateInfoFile(const std::wstring& address, std::wstring* outPath);
  virtual std::wstring buildUpdateInfoUrl(const CUpdateInfoKeyTableKeyElement& key, std::wstring& out);


 protected:
  void runJob() override;
  // Ends the download that is running: a stalled server does not hold up the
  // owner that stops the search.
  void abortJob() override;

 private:
  void reportProgress(std::uint32_t total, std::uint32_t processed);
  // Reports a failure (not a cancellation) and returns the result.
  int fail(int result);

  CUpdateInfoManager* m_pUpdateInfoManager = nullptr;
  const CURLTypeMap* m_pUrlTypes = nullptr;
  CStoppableDownloads m_downloads;
};
