// CSelfUpdateInstaller: runs the installer of an accepted instruction file
// so that nothing a user could have changed after the signature check runs
// with the updater's rights. The signed package named by the file is copied
// once into a sealed copy, which must be the module that the vendor's
// signed update information offers (offered_module_check.h), is verified
// again (the vendor's signature, as every download) and is expanded into a
// folder only this process's user can reach; the installer ("Setup.exe") runs from there with the arguments of
// the file and is waited for. The folder goes afterwards. The files the
// management tool extracted are left as they are and never run.
#pragma once

#include "common/self_update_info.h"
#include "platform/win32.h"

class CSelfUpdateInstaller {
 public:
  virtual ~CSelfUpdateInstaller() = default;
  // The installer's exit code (3010 read back from its exit status); which
  // check refused the package (kSelfUpdateExitNotOffered: not the module the
  // signed update information offers; kSelfUpdateExitPackageRefused: its
  // signature or expansion); 0x80004005 when the package cannot be read or
  // the installer cannot be started or its code cannot be read.
  virtual DWORD Run(const CSelfUpdateInfo& info);
};
