#include "common/package/trust_settings.h"

#include <cstdlib>

#include "common/base/kova_app.h"
#include "common/base/settings.h"
#include "platform/root_trust.h"
#include "platform/strformat.h"

namespace {

const char* const kTrustOverrides[] = {"VESKA_EXPECTED_PUBLISHER", "VESKA_VENDOR_ROOTS", "VESKA_SYSTEM_ROOTS",
                                       "VESKA_EXTRA_CA_FILE"};

std::string Env(const char* variable) {
  const char* value = std::getenv(variable);
  return value ? std::string(value) : std::string();
}

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) items.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// A whole decimal number of at most 9 digits, or -1.
long ParseNumber(const std::string& text) {
  if (text.empty() || text.size() > 9) return -1;
  long v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return -1;
    v = v * 10 + (ch - '0');
  }
  return v;
}

long NetworkNumber(const char* variable, const wchar_t* valueName, long fallback) {
  const long fromEnv = ParseNumber(Env(variable));
  if (fromEnv >= 0) return fromEnv;
  DWORD value = 0;
  if (ReadRegistryDword(kNetworkKey, HKEY_LOCAL_MACHINE, &value, valueName) == ERROR_SUCCESS)
    return static_cast<long>(value);
  return fallback;
}

}  // namespace

std::wstring MachineTrustText(const wchar_t* key, const wchar_t* valueName) {
  return platform::ReadTrustedMachineString(key, valueName);
}

std::string TrustOverride(const char* variable) {
  if (Env("VESKA_ROOT").empty()) return {};
  return Env(variable);
}

std::vector<std::string> TrustOverridesInUse() {
  std::vector<std::string> names;
  for (const char* name : kTrustOverrides)
    if (!TrustOverride(name).empty()) names.push_back(name);
  return names;
}

void LogTrustOverridesInUse(const wchar_t* name) {
  const std::vector<std::string> names = TrustOverridesInUse();
  if (names.empty()) return;
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
  LogWarn(L"[%s]Trust settings from the environment are in use (hermetic root): %s", name,
          platform::FromUtf8(list));
}

platform::AuthenticodeTrust LoadCodeSigningTrust() {
  platform::AuthenticodeTrust trust;
  trust.systemRoots = TrustOverride("VESKA_SYSTEM_ROOTS") != "0";
  trust.vendorRoots = SplitList(TrustOverride("VESKA_VENDOR_ROOTS"));
  for (std::string& root : SplitList(platform::ToUtf8(MachineTrustText(kTrustKey, L"VendorRoots"))))
    trust.vendorRoots.push_back(std::move(root));
  return trust;
}

void ApplyCodeSigningTrust() { platform::SetAuthenticodeTrust(LoadCodeSigningTrust()); }

std::uint64_t MachineNumberSetting(const char* variable, const wchar_t* key, const wchar_t* valueName,
                                   std::uint64_t fallback) {
  auto parse = [](const std::wstring& text, std::uint64_t* out) {
    if (text.empty() || text.size() > 18) return false;
    std::uint64_t v = 0;
    for (wchar_t ch : text) {
      if (ch < L'0' || ch > L'9') return false;
      v = v * 10 + static_cast<std::uint64_t>(ch - L'0');
    }
    *out = v;
    return true;
  };
  std::uint64_t v = 0;
  if (parse(platform::FromUtf8(Env(variable)), &v)) return v;
  DWORD dword = 0;
  if (ReadRegistryDword(key, HKEY_LOCAL_MACHINE, &dword, valueName) == ERROR_SUCCESS) return dword;
  if (parse(ReadRegistryText(HKEY_LOCAL_MACHINE, key, valueName), &v)) return v;
  return fallback;
}

platform::HttpSettings LoadHttpSettings() {
  platform::HttpSettings s;
  s.connectTimeoutSeconds = NetworkNumber("VESKA_HTTP_CONNECT_TIMEOUT", L"ConnectTimeout", s.connectTimeoutSeconds);
  s.lowSpeedLimit = NetworkNumber("VESKA_HTTP_LOW_SPEED_LIMIT", L"LowSpeedLimit", s.lowSpeedLimit);
  s.lowSpeedTimeSeconds = NetworkNumber("VESKA_HTTP_LOW_SPEED_TIME", L"LowSpeedTime", s.lowSpeedTimeSeconds);
  const std::string extra = TrustOverride("VESKA_EXTRA_CA_FILE");
  s.extraCaFile = extra.empty() ? MachineTrustText(kNetworkKey, L"ExtraCAFile") : platform::FromUtf8(extra);
  s.maxBodyBytes = MachineNumberSetting("VESKA_HTTP_MAX_BODY", kNetworkKey, L"MaxBodySize", s.maxBodyBytes);
  s.maxInfoBodyBytes =
      MachineNumberSetting("VESKA_HTTP_MAX_INFO_BODY", kNetworkKey, L"MaxInfoBodySize", s.maxInfoBodyBytes);
  s.maxBytesPerSecond =
      MachineNumberSetting("VESKA_HTTP_MAX_BYTES_PER_SECOND", kNetworkKey, L"MaxBytesPerSecond", s.maxBytesPerSecond);
  s.proxy = LoadProxySettings();
  return s;
}

platform::ProxySettings LoadProxySettings() {
  platform::ProxySettings p;
  // "ProxyServer": missing or empty, the system's configuration; "DIRECT"
  // (any case), no proxy; else the one proxy for every request.
  std::wstring server = ReadRegistryText(HKEY_LOCAL_MACHINE, kNetworkKey, L"ProxyServer");
  while (!server.empty() && (server.back() == L' ' || server.back() == L'\t')) server.pop_back();
  while (!server.empty() && (server.front() == L' ' || server.front() == L'\t')) server.erase(0, 1);
  std::wstring upper = server;
  for (wchar_t& ch : upper) ch = static_cast<wchar_t>(ch >= L'a' && ch <= L'z' ? ch - L'a' + L'A' : ch);
  if (upper == L"DIRECT") {
    p.mode = platform::ProxySettings::Mode::None;
  } else if (!server.empty()) {
    p.mode = platform::ProxySettings::Mode::Fixed;
    p.fixedProxy = platform::ToUtf8(server);
  }
  p.resolveTimeoutSeconds =
      static_cast<long>(MachineNumberSetting("VESKA_PROXY_RESOLVE_TIMEOUT", kNetworkKey, L"ProxyResolveTimeout", 10));
  return p;
}
