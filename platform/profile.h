// Profile (ini) files with the Windows rules: section and key names compare
// case-insensitively, a missing file/section/key yields the default, writing
// creates the file (and the section), a null key deletes the section and a
// null value deletes the key. Text is stored in the ANSI code page. Writes are
// atomic (temp file + rename) and serialised under flock on a lock file in
// the machine lock folder. The lock is waited for at most 5 seconds: after
// that a read gives the default (an empty list for names) and a write FALSE,
// as when the lock file cannot be opened.
#pragma once

#include <string>

#include "platform/win32.h"

// Copies at most size-1 characters and a terminating zero into buffer and
// returns the number of characters copied (without the zero), as Windows.
DWORD GetPrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                               wchar_t* buffer, DWORD size, const wchar_t* fileName);
// FALSE leaves the cause in errno (platform::GetLastError gives its Windows code).
BOOL WritePrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                                const wchar_t* fileName);

namespace platform {
class IniText;

// A profile file that another user may write, read once: through a
// descriptor that follows no symbolic link and never waits (a FIFO or a
// device is refused), into text that is then looked up as often as needed
// without opening the file again. False when the path does not name a
// regular file or it cannot be read.
bool ReadProfileFileOnce(const std::wstring& fileName, IniText* out);

std::wstring GetProfileString(const std::wstring& section, const std::wstring& key,
                              const std::wstring& defaultValue, const std::wstring& fileName);
}  // namespace platform
