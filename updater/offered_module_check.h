// What ties the package that the updater runs as root to what the vendor
// offered as the management tool's own update. The instruction file is
// written by a user, so nothing in it is believed; the binding comes from
// the vendor-signed update information that offered the module:
//
//  - the cabinet the instruction file names (UpdateInfo) is copied once into
//    a sealed copy, must carry the vendor's signature (as every download),
//    and must hold the update information of the management tool's own key,
//    "nr_veskamanager.tbl" (its name is covered by the signature, so a
//    product's update information cannot stand in for it);
//  - that information must list a module with the instruction file's id,
//    whose size is the package's exact size;
//  - the version in that module's name ("... (<version>)") must be newer
//    than the version of the installed programs (the updater's own), so an
//    older genuine release is never installed again over a newer one.
#pragma once

#include <cstdint>
#include <string>

#include "common/self_update_info.h"

// The installed programs' version ("1.0.0.1").
std::wstring InstalledProgramVersion();

// -1, 0 or 1 comparing dotted decimal versions ("2.0" equals "2.0.0.0");
// 0 also when either is not such a version (see IsDottedVersion).
int CompareDottedVersions(const std::wstring& a, const std::wstring& b);
bool IsDottedVersion(const std::wstring& text);

// Null when the package of packageSize bytes is the module that the signed
// update information offers for info's id and newer than installedVersion;
// else why it is refused.
const wchar_t* OfferedModuleRefusal(const CSelfUpdateInfo& info, std::uint64_t packageSize,
                                    const std::wstring& installedVersion);
