// What a process running as root may take its trust from. Files that decide
// whom root trusts (the machine hive's trust values, the vendor roots they
// name) count only when root alone can change them: owned by root and
// writable by neither group nor others, checked on a descriptor that follows
// no link and read from that same descriptor (the administrators' group may
// write the machine data folder, and must not widen root's trust with it). A
// process that does not run as root takes them as they are.
//
// Root never launders others' values into a file of its own: as root, the
// machine hive is written (platform/registry.cpp) only when it is root's
// alone before the write, read for that write from the same checked
// descriptor; a hive that another user or the group could have written is
// not written at all (ERROR_ACCESS_DENIED). Otherwise its contents, planted
// values (ExpectedPublisher, VendorRoots) included, would come back in a
// file owned by root that passes the test above.
#pragma once

#include <string>

#include "platform/win32.h"

namespace platform {

bool RunsAsRoot();

// True when the open file or folder may be trusted by this process (above).
bool MayTrustDescriptor(int fd);

// The machine hive as root may take it: read from one descriptor of the
// hive file that follows no link and passes the test above (whoever runs).
// ERROR_SUCCESS with an empty hive when there is no hive file;
// ERROR_ACCESS_DENIED when it is a link or others than root could change it.
class RegHive;
LONG ReadRootOnlyMachineHive(RegHive* out);

// The REG_SZ / REG_EXPAND_SZ value name of key in HKEY_LOCAL_MACHINE; as
// root, read only from a machine hive file that passes MayTrustFile, on the
// descriptor that was checked. Empty when missing, of another type, or not
// trusted.
std::wstring ReadTrustedMachineString(const std::wstring& key, const std::wstring& name);

// The same for values that name something to run or to replace (a command,
// a file written over): as root as ReadTrustedMachineString; otherwise only
// from a machine hive file that neither others can write nor sits in a
// folder others can write (so only the administrators' group has written
// it), checked and read on one descriptor.
std::wstring ReadAdminMachineString(const std::wstring& key, const std::wstring& name);

}  // namespace platform
