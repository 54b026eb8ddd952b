// Limits for expanding the cabinets the tool downloads (a damaged or hostile
// cabinet must not fill the disk). Settings: the environment first, then the
// REG_DWORD values (or REG_SZ decimal numbers) of HKEY_LOCAL_MACHINE
// kExtractionKey (common/base/registry_keys.h), then the defaults; 0 switches
// a limit off.
//
//   update modules (Decompress)              update information (its cabinet)
//   VESKA_EXPAND_MAX_FILES    / "MaxFiles"     VESKA_INFO_EXPAND_MAX_FILES    / "InfoMaxFiles"
//   VESKA_EXPAND_MAX_TOTAL_MB / "MaxTotalMB"   VESKA_INFO_EXPAND_MAX_TOTAL_MB / "InfoMaxTotalMB"
//   VESKA_EXPAND_MAX_FILE_MB  / "MaxFileMB"    VESKA_INFO_EXPAND_MAX_FILE_MB  / "InfoMaxFileMB"
// Defaults: modules 65535 files, 8192 MiB in all, 4096 MiB for one file;
// update information 64 files, 512 MiB in all, 512 MiB for one file.
#pragma once

#include "platform/cabinet.h"

enum class ExpansionKind { UpdateModule, UpdateInfo };

platform::CabinetOptions GetExpansionLimits(ExpansionKind kind);
