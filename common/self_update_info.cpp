#include "common/self_update_info.h"

#include <cerrno>
#include <cwchar>

#include "platform/fileutil.h"
#include "platform/profile.h"
#include "platform/strformat.h"

namespace {

inline void Assign(std::wstring& field, const wchar_t* text) {
  if (text) field = text;
}

// The value of key, cut to the read buffer and at its first NUL (the text a
// caller of the profile function sees); empty when missing.
std::wstring ReadValue(const wchar_t* key, const wchar_t* path) {
  wchar_t buffer[kSelfUpdateInfoMaxValue + 1] = {};
  const DWORD n = GetPrivateProfileStringW(kSelfUpdateInfoSection, key, L"", buffer,
                                           static_cast<DWORD>(kSelfUpdateInfoMaxValue + 1), path);
  return std::wstring(buffer, ::wcsnlen(buffer, n));
}

}  // namespace

int CSelfUpdateInfo::ReadIni(const wchar_t* path, bool deleteAfter) {
  if (!path || !*path) return 0;
  int result = 0;
  do {
    std::wstring value = ReadValue(kSelfUpdateInfoKeyName, path);
    if (value.empty()) break;
    SetName(value.c_str());
    value = ReadValue(kSelfUpdateInfoKeyFile, path);
    if (value.empty()) break;
    SetInstallerPath(value.c_str());
    SetArgs(ReadValue(kSelfUpdateInfoKeyArgs, path).c_str());
    value = ReadValue(kSelfUpdateInfoKeyId, path);
    if (value.empty()) break;
    SetIdText(value.c_str());
    value = ReadValue(kSelfUpdateInfoKeyKey, path);
    if (value.empty()) break;
    SetKey(value.c_str());
    value = ReadValue(kSelfUpdateInfoKeyCaption, path);
    if (value.empty()) break;
    SetCaption(value.c_str());
    value = ReadValue(kSelfUpdateInfoKeyPackage, path);
    if (!value.empty()) SetPackagePath(value.c_str());
    result = 1;
  } while (false);
  if (deleteAfter) platform::DeleteFileW(path);
  return result;
}

int CSelfUpdateInfo::WriteIni(const wchar_t* path, bool deleteFirst) const {
  if (!path || !*path) return 0;
  if (deleteFirst) platform::DeleteFileW(path);
  std::wstring id;
  GetIdText(id);
  const std::pair<const wchar_t*, const std::wstring*> values[] = {
      {kSelfUpdateInfoKeyName, &m_name}, {kSelfUpdateInfoKeyFile, &m_file}, {kSelfUpdateInfoKeyArgs, &m_args},
      {kSelfUpdateInfoKeyId, &id},       {kSelfUpdateInfoKeyKey, &m_key},   {kSelfUpdateInfoKeyCaption, &m_caption},
  };
  for (const auto& [key, value] : values) {
    if (!WritePrivateProfileStringW(kSelfUpdateInfoSection, key, value->c_str(), path)) return 0;
  }
  if (!m_package.empty() &&
      !WritePrivateProfileStringW(kSelfUpdateInfoSection, kSelfUpdateInfoKeyPackage, m_package.c_str(), path)) {
    return 0;
  }
  return 1;
}

void CSelfUpdateInfo::SetName(const wchar_t* text) { Assign(m_name, text); }
void CSelfUpdateInfo::SetInstallerPath(const wchar_t* text) { Assign(m_file, text); }
void CSelfUpdateInfo::SetArgs(const wchar_t* text) { Assign(m_args, text); }
void CSelfUpdateInfo::SetKey(const wchar_t* text) { Assign(m_key, text); }
void CSelfUpdateInfo::SetCaption(const wchar_t* text) { Assign(m_caption, text); }
void CSelfUpdateInfo::SetPackagePath(const wchar_t* text) { Assign(m_package, text); }

void CSelfUpdateInfo::SetIdText(const wchar_t* text) {
  if (!text) return;
  const int saved = errno;
  m_id = static_cast<std::uint64_t>(std::wcstoull(text, nullptr, 16));
  errno = saved;
}

void CSelfUpdateInfo::GetIdText(std::wstring& out) const { out = platform::Format(L"%016I64x", m_id); }

void CSelfUpdateInfo::GetVersionText(std::wstring& out) const {
  out.clear();
  const std::size_t open = m_name.find(L'(');
  if (open == std::wstring::npos) return;
  std::wstring rest = m_name.substr(open + 1);
  if (!rest.empty()) rest.pop_back();
  out = rest;
}
