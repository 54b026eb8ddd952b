// Whether the user belongs to the administrators' group: its members alone
// can reach the machine folders (the all-users data folder with the delivery
// folders and the method, the machine hive, the machine-wide locks), which
// the install makes for that group. A user outside it would otherwise get
// answers that look like an empty configuration; this says what it is and
// what to run.
#pragma once

#include <string>

struct CAdministratorAccess {
  bool denied = false;
  std::wstring folder;  // the first machine folder closed to the user
  std::wstring group;   // the group that owns it (the administrators' group)
  std::wstring user;    // the calling user

  // Looks at the machine folders that exist; a missing one is no denial
  // (the tool says elsewhere that it is not installed).
  static CAdministratorAccess Check();
  // The administrators' group: the group of the tool's all-users data
  // folder (the install makes it that group's); empty when it cannot be
  // looked at.
  static std::wstring AdministratorsGroup();

  // "USER is not in the administrators' group GROUP (FOLDER is closed to
  // USER): run \"sudo adduser USER GROUP\", then log in again"
  std::wstring Advice() const;
};
