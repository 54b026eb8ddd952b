// A self-update that the updater refused, remembered for the management
// tool. The updater says which of its checks refused the package by its exit
// code; the helper, which runs as the administrator, records the refusal in
// the administrator's registry (HKCU ...\1.0\RefusedSelfUpdate):
//
//   ID          REG_SZ     the refused module's id text (16 lower-case digits)
//   UpdateInfo  REG_SZ     SHA-256 of the vendor-signed update information
//                          that offered it (the cabinet the instruction file
//                          names); empty when there was none
//   Reason      REG_DWORD  the updater's exit code
//   Time        REG_SZ     local time of the refusal, "%Y/%m/%d %H:%M:%S"
//
// The tool does not offer that module again while the signed update
// information it downloads is the same; new information offers it again.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"

// What the updater's exit code says about a refusal: one line of English
// for logs and veskactl, and the sentence the helper adds to its failure
// message. Null (not a refusal) for success, the installer's own codes and
// a program that could not be started.
const wchar_t* SelfUpdateRefusalText(DWORD exitCode);
const wchar_t* SelfUpdateRefusalMessage(DWORD exitCode);

// SHA-256 of the signed update information at path; empty when the file
// cannot be read.
std::wstring SelfUpdateInfoDigest(const std::wstring& path);

struct CSelfUpdateRefusal {
  std::wstring idText;
  std::wstring updateInfoDigest;
  DWORD reason = 0;
  std::wstring time;

  // The record; false when there is none (or it is not complete).
  static bool Read(CSelfUpdateRefusal* out);
  // Replaces the record; the system's code.
  LONG Write() const;
  static void Clear();

  // Whether this refusal stands for the module idText offered by the signed
  // update information whose digest is updateInfoDigest.
  bool Covers(const std::wstring& offeredIdText, const std::wstring& offeredInfoDigest) const {
    return offeredIdText == idText && offeredInfoDigest == updateInfoDigest;
  }
};
