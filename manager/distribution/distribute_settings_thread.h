// CDistributeSettingsThread copies the common settings file
// (VESKACommonSettings.ini) into every delivery folder, where the client
// tools read it. Every folder is tried; at the end the observer hears
// onStepFinished(number of folders, number of folders served).
#pragma once

#include <string>

#include "manager/app/thread_base.h"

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
  // created; 17 when the copy fails. The file in the folder is replaced as a
  // whole: a client reads the old file or the new one, never a part.
  virtual int distributeSettingsTo(const std::wstring* folder);

 protected:
  void runJob() override;
};
