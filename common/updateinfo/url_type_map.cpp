/*
 * Chooses three host names, builds a small table of address templates from them, and fills in a
 * template's argument on request. A setting is read, trimmed and checked by IsValidHost, and a
 * built-in name takes its place when no store holds a valid value. Fill repeats the check, so
 * hosts handed to the constructor obey the same rule as hosts that were loaded. The effective
 * hosts stay in m_hosts and the templates in m_map; the lookup and formatting methods only read
 * them.
 */
#include "common/updateinfo/url_type_map.h"

#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "common/base/kova_app.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/strformat.h"

namespace {

constexpr const wchar_t* kDefaultDownloadGateway = L"dl.corvane.co.jp";
constexpr const wchar_t* kDefaultSupportSite = L"support.corvane.co.jp";
constexpr const wchar_t* kDefaultWebSite = L"www.corvane.co.jp";

// Text of whitespace alone gives an empty string, which ReadHostSetting treats as not set, without
// a warning.
std::wstring Trim(const std::wstring& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::iswspace(text[begin])) ++begin;
  while (end > begin && std::iswspace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The ranges are spelled out because iswalnum follows the locale and could let non-ASCII letters
// into a host name.
bool IsAsciiAlnum(wchar_t c) {
  return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

bool IsValidHostName(const std::wstring& name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t labelStart = 0;
  // The loop runs one step past the last character so that the end of the text closes the final
  // label just as a dot does. An empty label fails, which rules out "a..b" and a trailing dot.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == L'.') {
      const std::size_t length = i - labelStart;
      if (length == 0 || length > 63) return false;
      // The length test above must come first: it guarantees that labelStart and i - 1 both index
      // characters of this label.
      if (name[labelStart] == L'-' || name[i - 1] == L'-') return false;
      labelStart = i + 1;
      continue;
    }
    if (!IsAsciiAlnum(name[i]) && name[i] != L'-') return false;
  }
  return true;
}

// Checks length, alphabet and the presence of a colon; the grouping of the digits is not parsed. A
// zone suffix such as "%eth0" fails on the percent sign.
bool IsValidIpv6Literal(const std::wstring& inner) {
  if (inner.empty() || inner.size() > 45) return false;
  for (wchar_t c : inner) {
    const bool hex = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
    if (!hex && c != L':' && c != L'.') return false;
  }
  return inner.find(L':') != std::wstring::npos;
}

bool IsValidPort(const std::wstring& port) {
  // Five digits keep value at 99999 or less, so the sum cannot overflow; the final range test then
  // turns away 0 and 65536 to 99999.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (wchar_t c : port) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<unsigned>(c - L'0');
  }
  return value >= 1 && value <= 65535;
}

// A REG_SZ value: UTF-16LE bytes, usually with a terminating zero.
std::wstring Utf16LeToWide(const std::vector<BYTE>& data) {
  std::wstring out;
  // Stops before an odd last byte, so data[i + 1] stays within the buffer.
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < data.size()) {
      const char16_t low = static_cast<char16_t>(data[i + 2] | (data[i + 3] << 8));
      if (low >= 0xDC00 && low < 0xE000) {
        // Joins a surrogate pair into one character: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600.
        out.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
        // Skips the low surrogate; with the loop's own step, four bytes are consumed.
        i += 2;
        continue;
      }
    }
    // An unpaired surrogate is kept as it is. IsValidHost rejects it later, since it is not an
    // ASCII character.
    out.push_back(static_cast<wchar_t>(unit));
  }
  return out;
}

// One host setting: the hosts file, then the registry; empty when neither
// holds a valid value.
std::wstring ReadHostSetting(const std::wstring& hostsFile, const wchar_t* name) {
  if (!hostsFile.empty()) {
    std::wstring value = Trim(platform::GetProfileString(CURLTypeMap::kHostsSection, name, L"", hostsFile));
    // A missing or blank value moves on to the registry silently, an invalid one after a warning,
    // so a bad entry in the file does not hide a good one in the registry.
    if (!value.empty()) {
      if (CURLHostSettings::IsValidHost(value)) return value;
      LogWarn(L"[CURLTypeMap]Host setting %s in \"%s\" is invalid and ignored.", name, hostsFile);
    }
  }
  platform::RegValue reg;
  if (platform::RegReadValue(HKEY_CURRENT_USER, CURLTypeMap::kHostsRegistryKey, name, &reg) == ERROR_SUCCESS &&
      reg.type == REG_SZ) {
    std::wstring value = Trim(Utf16LeToWide(reg.data));
    if (!value.empty()) {
      if (CURLHostSettings::IsValidHost(value)) return value;
      LogWarn(L"[CURLTypeMap]Host setting %s in the registry is invalid and ignored.", name);
    }
  }
  return std::wstring();
}

// An empty host is invalid too, so it also takes the fallback.
std::wstring OrDefault(const std::wstring& host, const wchar_t* fallback) {
  return CURLHostSettings::IsValidHost(host) ? host : std::wstring(fallback);
}

}  // namespace

CURLHostSettings CURLHostSettings::Defaults() {
  return CURLHostSettings{kDefaultDownloadGateway, kDefaultSupportSite, kDefaultWebSite};
}

CURLHostSettings CURLHostSettings::Load() {
  std::wstring hostsFile;
  if (const char* env = std::getenv(CURLTypeMap::kHostsFileVariable); env && *env) {
    hostsFile = platform::FromUtf8(env);
  }
  CURLHostSettings hosts;
  hosts.downloadGateway = ReadHostSetting(hostsFile, CURLTypeMap::kDownloadGatewayValue);
  hosts.supportSite = ReadHostSetting(hostsFile, CURLTypeMap::kSupportSiteValue);
  hosts.webSite = ReadHostSetting(hostsFile, CURLTypeMap::kWebSiteValue);
  const CURLHostSettings defaults = Defaults();
  // Each host falls back on its own, so a store that sets only one of them leaves the other two at
  // their built-in names.
  if (hosts.downloadGateway.empty()) hosts.downloadGateway = defaults.downloadGateway;
  if (hosts.supportSite.empty()) hosts.supportSite = defaults.supportSite;
  if (hosts.webSite.empty()) hosts.webSite = defaults.webSite;
  return hosts;
}

// Splits off the port, then checks both parts. "localhost:8080" becomes "localhost" and "8080";
// "[::1]:443" becomes "::1" and "443".
bool CURLHostSettings::IsValidHost(const std::wstring& text) {
  if (text.empty()) return false;
  std::wstring host = text;
  std::wstring port;
  // Kept apart from port being empty, so that "host:" with nothing after the colon is rejected
  // rather than read as having no port.
  bool hasPort = false;
  if (host[0] == L'[') {
    const std::size_t close = host.find(L']');
    if (close == std::wstring::npos) return false;
    if (close + 1 < host.size()) {
      // After the closing bracket only a port may follow; "[::1]x" fails here.
      if (host[close + 1] != L':') return false;
      port = host.substr(close + 2);
      hasPort = true;
    }
    if (!IsValidIpv6Literal(host.substr(1, close - 1))) return false;
  } else {
    // An IPv6 address without brackets fails on this path: "::1" is cut at its first colon, which
    // leaves an empty host name.
    const std::size_t colon = host.find(L':');
    if (colon != std::wstring::npos) {
      port = host.substr(colon + 1);
      host.resize(colon);
      hasPort = true;
    }
    if (!IsValidHostName(host)) return false;
  }
  return !hasPort || IsValidPort(port);
}

CURLTypeMap::CURLTypeMap() { Fill(CURLHostSettings::Load()); }

CURLTypeMap::CURLTypeMap(const CURLHostSettings& hosts) { Fill(hosts); }

CURLTypeMap::~CURLTypeMap() = default;

// Valid hosts cannot contain a percent sign or a slash, so the "%s" written here is the only one
// in a template and the path begins where the literal says.
void CURLTypeMap::Fill(const CURLHostSettings& hosts) {
  const CURLHostSettings defaults = CURLHostSettings::Defaults();
  m_hosts.downloadGateway = OrDefault(hosts.downloadGateway, defaults.downloadGateway.c_str());
  m_hosts.supportSite = OrDefault(hosts.supportSite, defaults.supportSite.c_str());
  m_hosts.webSite = OrDefault(hosts.webSite, defaults.webSite.c_str());

  const std::wstring gateway = L"https://" + m_hosts.downloadGateway;
  m_map.clear();
  m_map.emplace(kUpdateInfo, gateway + L"/download/tvupdate/%s.cab");
  m_map.emplace(kGatewayFile, gateway + L"/download/%s");
  m_map.emplace(kSupportPage, L"http://" + m_hosts.supportSite + L"/%s");
  m_map.emplace(kWebPage, L"http://" + m_hosts.webSite + L"/%s");
  // This row is a relative path with no scheme, host or "%s", so FormatUrl returns it unchanged
  // and ignores the argument.
  m_map.emplace(kFaqPage, L"jp/service/faq/download_faq.html");
  m_map.emplace(kNrUpdateInfo, gateway + L"/download/tvupdate/%s.cab");
}

bool CURLTypeMap::Lookup(const std::wstring& key, std::wstring& templ) const {
  const auto it = m_map.find(key);
  if (it == m_map.end()) return false;
  templ = it->second;
  return true;
}

namespace {

// The row of key: a handful of rows, compared in place without a key copy.
const std::wstring* FindTemplate(const std::unordered_map<std::wstring, std::wstring>& map, const wchar_t* key) {
  // Lets SplitTemplate and FormatUrl treat a null key as an unknown one.
  if (!key) return nullptr;
  for (const auto& [name, value] : map) {
    if (name.compare(key) == 0) return &value;
  }
  return nullptr;
}

}  // namespace

bool CURLTypeMap::SplitTemplate(const wchar_t* key, std::wstring& before, std::wstring& after,
                                bool& takesArgument) const {
  const std::wstring* templ = FindTemplate(m_map, key);
  if (!templ) return false;
  const std::size_t placeholder = templ->find(L"%s");
  takesArgument = placeholder != std::wstring::npos;
  before.assign(*templ, 0, takesArgument ? placeholder : std::wstring::npos);
  after.assign(takesArgument ? templ->substr(placeholder + 2) : std::wstring());
  return true;
}

std::wstring CURLTypeMap::FormatUrl(const wchar_t* key, const wchar_t* argument) const {
  std::wstring result;
  const std::wstring* templ = FindTemplate(m_map, key);
  if (!templ) return result;
  // The templates hold at most one "%s" and no other conversion, so
  // substituting it is the printf formatting of the template; the argument
  // is inserted as it is and never formatted again.
  const std::size_t placeholder = templ->find(L"%s");
  if (placeholder == std::wstring::npos) return *templ;
  // A null argument counts as empty, so the template is returned with its "%s" simply removed.
  const std::size_t argumentLength = argument ? std::wcslen(argument) : 0;
  // The two characters of "%s" drop out, so this is the exact final length.
  result.reserve(templ->size() - 2 + argumentLength);
  result.append(*templ, 0, placeholder);
  result.append(argument ? argument : L"", argumentLength);
  result.append(*templ, placeholder + 2, std::wstring::npos);
  return result;
}

std::wstring CURLTypeMap::GetKeyTableUrl() const {
  return L"https://" + m_hosts.downloadGateway + L"/download/tvupdate/nr_updateinfokey.cab";
}

const CURLTypeMap& GetURLTypeMap() {
  // Initialisation of a local static is thread-safe. Settings changed after the first call have no
  // effect on this table until the process restarts.
  static const CURLTypeMap map;
  return map;
}
