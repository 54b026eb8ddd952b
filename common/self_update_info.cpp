#include "common/self_update_info.h"

#include <algorithm>
#include <cerrno>
#include <cwchar>

#include "platform/fileutil.h"
#include "platform/ini_file.h"
#include "platform/profile.h"
#include "platform/strformat.h"

namespace {

inline void Assign(std::wstring& field, const wchar_t* text) {
  if (text) field = text;
}

// The value of key, cut to the read buffer and at its first NUL (the text a
// caller of the profile function sees); empty when missing.
std::wstring ReadValue(const platform::IniText& ini, const wchar_t* key) {
  std::wstring value;
  if (!ini.Get(kSelfUpdateInfoSection, key, &value)) return {};
  value.resize(::wcsnlen(value.c_str(), std::min(value.size(), kSelfUpdateInfoMaxValue)));
  return value;
}

}  // namespace

int CSelfUpdateInfo::ReadIni(const wchar_t* path, bool deleteAfter) {
  if (!path || !*path) return 0;
  // Read once, through a descriptor that neither follows a link nor waits
  // for a FIFO: the file may belong to someone else than the reader.
  platform::IniText ini;
  const int result = platform::ReadProfileFileOnce(path, &ini) ? ReadIniText(ini) : 0;
  if (deleteAfter) platform::DeleteFileW(path);
  return result;
}

int CSelfUpdateInfo::ReadIniText(const platform::IniText& ini) {
  std::wstring value = ReadValue(ini, kSelfUpdateInfoKeyName);
  if (value.empty()) return 0;
  SetName(value.c_str());
  value = ReadValue(ini, kSelfUpdateInfoKeyFile);
  if (value.empty()) return 0;
  SetInstallerPath(value.c_str());
  SetArgs(ReadValue(ini, kSelfUpdateInfoKeyArgs).c_str());
  value = ReadValue(ini, kSelfUpdateInfoKeyId);
  if (value.empty()) return 0;
  SetIdText(value.c_str());
  value = ReadValue(ini, kSelfUpdateInfoKeyKey);
  if (value.empty()) return 0;
  SetKey(value.c_str());
  value = ReadValue(ini, kSelfUpdateInfoKeyCaption);
  if (value.empty()) return 0;
  SetCaption(value.c_str());
  value = ReadValue(ini, kSelfUpdateInfoKeyPackage);
  if (!value.empty()) SetPackagePath(value.c_str());
  value = ReadValue(ini, kSelfUpdateInfoKeyUpdateInfo);
  if (!value.empty()) SetUpdateInfoPath(value.c_str());
  return 1;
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
  const std::pair<const wchar_t*, const std::wstring*> optional[] = {
      {kSelfUpdateInfoKeyPackage, &m_package}, {kSelfUpdateInfoKeyUpdateInfo, &m_updateInfo}};
  for (const auto& [key, value] : optional) {
    if (!value->empty() && !WritePrivateProfileStringW(kSelfUpdateInfoSection, key, value->c_str(), path)) return 0;
  }
  return 1;
}

void CSelfUpdateInfo::SetName(const wchar_t* text) { Assign(m_name, text); }
void CSelfUpdateInfo::SetInstallerPath(const wchar_t* text) { Assign(m_file, text); }
void CSelfUpdateInfo::SetArgs(const wchar_t* text) { Assign(m_args, text); }
void CSelfUpdateInfo::SetKey(const wchar_t* text) { Assign(m_key, text); }
void CSelfUpdateInfo::SetCaption(const wchar_t* text) { Assign(m_caption, text); }
void CSelfUpdateInfo::SetPackagePath(const wchar_t* text) { Assign(m_package, text); }
void CSelfUpdateInfo::SetUpdateInfoPath(const wchar_t* text) { Assign(m_updateInfo, text); }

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
