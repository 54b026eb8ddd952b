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
//    older genuine release is never installed again over a newer one;
//  - the package must carry the vendor's valid signature, and its own
//    signed version information must name what the offer names: the version
//    resource (VS_VERSIONINFO) of the package, read only from the part its
//    Authenticode signature covers, gives the fixed product version, which
//    must be the offered version, and the string "ProductName", which must
//    be the offered module's name before the version ("VESKA管理ツール" of
//    "VESKA管理ツール (2.0.0.0)"). A package without it is refused. So no
//    other signed package of the vendor (an older release, another
//    product's module, a package grown to the offered size) stands in for
//    the one offered, whatever its size.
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

namespace platform {
class CFileHandle;
}

// The product an offered module's name names: the text before its version
// in parentheses, without the blanks before it.
std::wstring OfferedProductName(const std::wstring& moduleName);

// Null when the open, vendor-signed package carries signed version
// information of product and version (above); else why it is refused.
const wchar_t* PackageVersionRefusal(const platform::CFileHandle& package, const std::wstring& product,
                                     const std::wstring& version);

// Null when the open package is the module that the signed update
// information offers for info's id and newer than installedVersion; else
// which check it fails (one short text for the log).
const wchar_t* OfferedModuleRefusal(const CSelfUpdateInfo& info, const platform::CFileHandle& package,
                                    const std::wstring& installedVersion);

// Whether a refusal of OfferedModuleRefusal is the package's own signature
// (rather than the package not being the module offered).
bool IsSignatureRefusal(const wchar_t* refusal);
