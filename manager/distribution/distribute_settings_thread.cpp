/*
 * Copies one settings file into each configured delivery folder, on the worker thread or on the
 * caller's own. Both routes end in distributeSettigs, which loads the folder list afresh and hands
 * the folders one by one to distributeSettingsTo. That method takes the distribution lock, opens
 * or creates the folder and leaves the copy to CopyCommonSettingsInto. A failed folder does not
 * end the loop; it only lowers the number of successes given to the observer.
 */
#include "manager/distribution/distribute_settings_thread.h"

#include "common/base/kova_app.h"
#include "common/base/result_codes.h"
#include "common/base/settings.h"
#include "common/mutex_lock.h"
#include "manager/app/worker_observer.h"
#include "manager/distribution/distribution_target_manager.h"
#include "platform/access_check.h"
#include "platform/exceptions.h"
#include "platform/delivery_folder.h"
#include "platform/fileutil.h"
#include "platform/folder_copy.h"

// The thread must end here, while this class's overrides and m_lastCause still exist; in the base
// destructor both would already be gone.
CDistributeSettingsThread::~CDistributeSettingsThread() { stop(); }

void CDistributeSettingsThread::runJob() { distributeSettigs(); }

int CDistributeSettingsThread::loopStep() {
  if (!isStarted()) return CWorkerThreadBase::loopStep();
  runJob();
  return 0;
}

int CDistributeSettingsThread::StartExecutionWithoutMultithread() {
  LogInfo(L"[StartExecutionWithoutMultithread]Start...");
  const int result = distributeSettigs();
  LogInfo(L"[StartExecutionWithoutMultithread]End.result is %d", result);
  return result;
}

// With three folders whose results are 0, 15 and 17, the observer gets (3, 1) and the return value
// is 15. An empty list reports (0, 0) and returns success.
int CDistributeSettingsThread::distributeSettigs() {
  LogInfo(L"[distributeSettigs]Function Start.");
  LogBlankLine(FALSE);
  CDistributionTargetManager targets;
  targets.loadTargets(nullptr);
  const int count = targets.getTargetCount();
  int successes = 0;
  int firstFailure = kResultSuccess;
  for (int i = 0; i < count; ++i) {
    std::wstring folder;
    targets.getTarget(i, folder);
    LogWrite(0, FALSE, L"********** StartDistributionSettings(%s) **********", folder);
    LogBlankLine(FALSE);
    LogInfo(L"[distributeSettigs]Call distribute");
    const int result = distributeSettingsTo(&folder);
    LogInfo(L"[distributeSettigs]End distribute result is %d", result);
    LogWrite(0, FALSE, L"********** StartDistributionSettings(%s) **********", folder);
    LogBlankLine(FALSE);
    if (result == kResultSuccess) {
      ++successes;
    } else if (firstFailure == kResultSuccess) {
      firstFailure = result;
    }
  }
  if (CWorkerObserver* observer = getObserver()) observer->onStepFinished(count, successes);
  return firstFailure;
}

int CDistributeSettingsThread::distributeSettingsTo(const std::wstring* folder) {
  // Cleared before the first return, so a missing argument or a busy lock does not leave the cause
  // of an earlier folder behind.
  m_lastCause.clear();
  if (!folder) return kResultMissingArgument;
  LogInfo(L"[distribute(settings)]Function Start.");
  // A distribution run removes the temp entries of its folders when it
  // starts: this copy's temp file must not be among them.
  CMutexLock lock(kDistributionLockName);
  // The lock is taken per folder, so a distribution run can come in between two copies. With the
  // default wait of 30000 ms and five folders, one pass can spend up to 150 seconds waiting here.
  if (!lock.Lock(m_lockWaitMs)) {
    LogError(L"[distribute(settings)]Another distribution is still running. Function is end.");
    return kResultDistributionBusy;
  }
  platform::CDeliveryFolder target;
  if (target.Open(*folder) != ERROR_SUCCESS) {
    LogInfo(L"[distribute(settings)]Target Directory %s is not found.", *folder);
    const LONG error = target.Create(*folder);
    if (error != ERROR_SUCCESS) {
      LogError(L"[distribute(settings)] Failed CreateDirectory(%s).err is 0x%08x", *folder, error);
      m_lastCause = platform::SystemErrorCause(error, *folder);
      return kResultDeliveryFolderCreateFailed;
    }
  }
  return CopyCommonSettingsInto(target, platform::ProbeFolder(target), &m_lastCause);
}

std::wstring CommonSettingsFile() {
  std::wstring source;
  if (CKOVAApp* app = CKOVAApp::Current()) {
    try {
      app->GetCommonSettingsFilePath(source);
    } catch (const CFileException&) {
      // Drops anything the call stored before it threw, so the caller sees the same empty path as
      // without an application.
      source.clear();
    }
  }
  return source;
}

int CopyCommonSettingsInto(const platform::CDeliveryFolder& folder, const platform::CFolderAbilities& abilities,
                           std::wstring* cause) {
  const std::wstring source = CommonSettingsFile();
  const std::wstring target = folder.PathOf(kCommonSettingsFileName);
  LogInfo(L"[distribute(settings)]Copy \"%s\"->\"%s\"", source, target);
  // Readable by every client, whatever the mode of the local file.
  const LONG error = platform::CopyFileReplacing(source, folder, kCommonSettingsFileName, abilities.fileMode, abilities);
  if (error != ERROR_SUCCESS) {
    LogError(L"[distribute(settings)]Copy File is failed. err is 0x%08x", error);
    // Written only on failure, so a caller who reuses the string clears it first, as
    // distributeSettingsTo does.
    if (cause) *cause = platform::SystemErrorCause(error, target);
    return kResultCopyFailed;
  }
  LogInfo(L"[distribute(settings)]Copy File is succeeded.");
  return kResultSuccess;
}
