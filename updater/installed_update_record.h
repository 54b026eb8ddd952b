// The record of an installed self-update in the machine registry, which the
// management tool reads to know that an update is installed:
//   HKEY_LOCAL_MACHINE\SOFTWARE\Corvane\TavrinOnlineUpdateNR\Manager\UpdateInfoKey\<Key>\ID\<ID>
//     CaptionName  REG_SZ  the instruction file's Caption
//     TimeStamp    REG_SZ  local time of the installation, "%Y.%m.%d %H:%M"
//                          (empty when the time cannot be converted)
// A second installation of the same id overwrites both values.
#pragma once

#include <cstdint>
#include <string>

#include "common/self_update_info.h"

std::wstring InstalledUpdateRecordKey(const std::wstring& key, const std::wstring& idText);
std::wstring FormatInstallTime(std::int64_t time);
// Writes the record for info at time; failures are ignored. Returns 0.
int WriteInstalledUpdateRecord(const CSelfUpdateInfo& info, std::int64_t time);
