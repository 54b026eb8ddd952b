/*
 * Reads the running program's path from the /proc/self/exe link; an unreadable link gives 0, which
 * ProgramSiblingPath passes on as an empty path.
 */
#include "platform/program_path.h"

#include <climits>

#include <unistd.h>

#include "platform/fileutil.h"
#include "platform/strformat.h"

DWORD GetModuleFileNameW(std::wstring* path) {
  if (!path) return 0;
  path->clear();
  char buffer[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  // readlink adds no terminating zero, so n alone bounds the text.
  if (n <= 0 || buffer[0] != '/') return 0;
  *path = platform::FromUtf8(std::string(buffer, static_cast<std::size_t>(n)));
  return static_cast<DWORD>(path->size());
}

namespace platform {

std::wstring ProgramSiblingPath(const std::wstring& name) {
  std::wstring self;
  if (!GetModuleFileNameW(&self)) return {};
  const std::size_t slash = self.rfind(L'/');
  if (slash == std::wstring::npos) return {};
  return JoinPath(self.substr(0, slash == 0 ? 1 : slash), name);
}

}  // namespace platform
