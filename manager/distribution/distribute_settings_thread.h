// CDistributeSettingsThread copies the common settings file
// (VESKACommonSettings.ini) into every delivery folder, where the client
// tools read it. Every folder is tried; at the end the observer hears
// onStepFinished(number of folders, number of folders served). Each copy
// holds the machine-wide distribution lock, so it never meets a
// distribution run that is serving (and sweeping) the same folder.
#pragma once

#include <string>

#include "manager/app/thread_base.h"
#include "platform/folder_copy.h"

// Copies the common settings file into folder (which exists) as
// VESKACommonSettings.ini, replaced as a whole, with the mode the folder
// gives delivered files: 0 or 17 (then *cause, when given, says what the
// system said and where). The caller holds the distribution lock.
int CopyCommonSettingsInto(const platform::CDeliveryFolder& folder, const platform::CFolderAbilities& abilities,
                           std::wstring* cause = nullptr);
// The local common settings file; empty when the application has none.
std::wstring CommonSettingsFile();

class CDistributeSettingsThread : public CWorkerThreadBase {
 public:
  CDistributeSettingsThread() = default;
  ~CDistributeSettingsThread() override;

  // Runs the distribution on the calling thread; its result.
  virtual int StartExecutionWithoutMultithread();
  // Copies the file into every delivery folder (the list is read from the
  // settings file now). 0 when every folder was served, else the result of
  // the first folder that failed.
  virtual int distributeSettigs();
  // Copies the file into folder, creating the folder (one level) first when
  // it is missing: 0; 2 without a folder; 15 when the folder cannot be
  // created; 17 when the copy fails; 29 when a distribution run kept the
  // lock for the whole wait. The file in the folder is replaced as a whole:
  // a client reads the old file or the new one, never a part.
  virtual int distributeSettingsTo(const std::wstring* folder);
  // Why the last distributeSettingsTo failed in the system's words, with the
  // path ("permission denied: /srv/veska/..."); empty when it did not fail
  // on a system call.
  const std::wstring& lastCause() const { return m_lastCause; }
  // How long a copy waits for a distribution run to end.
  void setLockWaitMilliseconds(DWORD milliseconds) { m_lockWaitMs = milliseconds; }

 private:
  DWORD m_lockWaitMs = 30000;
  std::wstring m_lastCause;

 protected:
  // A started copy always runs to its end: the dialog that started it may
  // end at once (Escape in dialog 150) and stop the thread before the thread
  // reached its wait for the start, where the stop would win. The folders
  // are served all the same; the stop only waits for them.
  int loopStep() override;
  void runJob() override;
};
