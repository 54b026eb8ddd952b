// A folder that only the effective user can reach (root's alone when it runs
// as root), for files that are checked and then run with the rights of that
// user: made exclusively (mkdtemp, mode 0700) below the temp folder, whose
// other users cannot rename or replace it (the parent must be owned by root
// or this user and be writable by no one else, or carry the sticky bit).
// Removed with everything in it, never following a link, when the object
// goes.
#pragma once

#include <string>

namespace platform {

class CPrivateTempFolder {
 public:
  CPrivateTempFolder() = default;
  ~CPrivateTempFolder();
  CPrivateTempFolder(const CPrivateTempFolder&) = delete;
  CPrivateTempFolder& operator=(const CPrivateTempFolder&) = delete;

  // Makes the folder below parent (empty: $TMPDIR, else /tmp). False when the
  // parent is not safe or the folder cannot be made.
  bool Create(const std::wstring& parent = std::wstring());
  const std::wstring& Path() const { return m_path; }
  void Remove();

 private:
  std::wstring m_path;
};

// Makes a regular file (not a link) executable by its owner only (0700).
bool MakeOwnerExecutable(const std::wstring& file);

}  // namespace platform
