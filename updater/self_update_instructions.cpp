/*
 * Screens the fields of an instruction file: SelfUpdateInstructionsRefusal copies them out, then
 * tests them in order and returns the text of the first check that fails.
 */
#include "updater/self_update_instructions.h"

#include <string>

namespace {

bool HasControlCharacter(const std::wstring& text) {
  // Tabs and line breaks count as control characters; Japanese text passes.
  for (wchar_t c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

bool IsAbsolutePath(const std::wstring& path) { return !path.empty() && path[0] == L'/' && !HasControlCharacter(path); }

// "/tmp/x/Setup.exe" gives "Setup.exe". A path ending in a slash gives an empty name, which then
// fails the comparison with the installer's name.
std::wstring FileNameOf(const std::wstring& path) {
  const std::size_t slash = path.rfind(L'/');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

const wchar_t* SelfUpdateInstructionsRefusal(const CSelfUpdateInfo& info) {
  std::wstring name, file, args, key, caption, package;
  info.GetName(name);
  info.GetInstallerPath(file);
  info.GetArgs(args);
  info.GetKey(key);
  info.GetCaption(caption);
  info.GetPackagePath(package);
  if (key != kSelfUpdateKey) return L"the key is not the management tool's";
  if (args != kSelfUpdateInstallerArgs) return L"the installer arguments are not the tool's";
  if (info.GetId() == 0) return L"no module id";
  if (HasControlCharacter(name) || HasControlCharacter(caption)) return L"a control character in a name";
  if (!IsAbsolutePath(file) || FileNameOf(file) != kSelfUpdateInstallerName) return L"the installer is not Setup.exe";
  if (!IsAbsolutePath(package)) return L"no signed package";
  return nullptr;
}
