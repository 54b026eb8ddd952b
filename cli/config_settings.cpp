/*
 * Holds the table of documented settings and converts their values between command-line text and
 * registry data. Each row gives the place, kind, range or pattern, built-in value and description,
 * and the functions here work from the row alone, so a new setting of an existing kind needs only
 * a row. CheckSettingValue validates text and produces the registry value; ReadSettingValue turns
 * stored data back into text. The two must agree on types: numbers up to 32 bits are kept as
 * REG_DWORD, larger sizes and everything else as REG_SZ.
 */
#include "cli/config_settings.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include "common/base/registry_keys.h"
#include "common/base/settings.h"
#include "common/updateinfo/url_type_map.h"
#include "platform/strformat.h"

namespace {

using K = SettingKind;

// The documented settings (README "Settings"). Ranges are those the readers
// accept; a schedule of 0 would mean the built-in value, so unset says that.
const SettingRow kSettings[] = {
    {.name = "DownloadGateway", .key = kHostsKey, .kind = K::Host, .builtIn = "dl.corvane.co.jp", .what = "download gateway (HTTPS) host[:port]"},
    {.name = "SupportSite", .key = kHostsKey, .kind = K::Host, .builtIn = "support.corvane.co.jp", .what = "support site (HTTP) host[:port]"},
    {.name = "WebSite", .key = kHostsKey, .kind = K::Host, .builtIn = "www.corvane.co.jp", .what = "web site (HTTP) host[:port]"},
    {.name = "FirstUpdateCheckInterval", .key = kUpdateKey, .kind = K::Dword, .min = 1, .builtIn = "180", .what = "first check after the tool starts, seconds"},
    {.name = "UpdateCheckElapse", .key = kUpdateKey, .kind = K::Dword, .min = 1, .builtIn = "120", .what = "the tool's check timer, seconds"},
    {.name = "UpdateCheckInterval", .key = kUpdateKey, .kind = K::Dword, .min = 1, .builtIn = "604800", .what = "between scheduled checks, seconds"},
    {.name = "UpdateCheckRetryInterval", .key = kUpdateKey, .kind = K::Dword, .min = 1, .builtIn = "86400", .what = "after a failed or put-off check, seconds"},
    {.name = "BaloonForUpdateElapse", .key = kBaloonKey, .kind = K::Dword, .min = 1, .builtIn = "120", .what = "the balloon timer, seconds"},
    {.name = "BaloonForUpdateInterval", .key = kBaloonKey, .kind = K::Dword, .min = 1, .builtIn = "21600", .what = "between balloons, seconds"},
    {.name = "ExpectedPublisher", .machine = true, .key = kTrustKey, .kind = K::Text, .builtIn = "Corvane Co., Ltd.", .flags = kSettingTrust, .what = "the signer's organisation (2.5.4.10), exactly"},
    {.name = "VendorRoots", .machine = true, .key = kTrustKey, .kind = K::FileList, .flags = kSettingTrust, .what = "vendor roots: PEM files or folders, ':'-separated"},
    {.name = "ExtraCAFile", .machine = true, .key = kNetworkKey, .kind = K::File, .flags = kSettingTrust, .what = "extra CA certificates for HTTPS (PEM file)"},
    {.name = "ProxyServer", .machine = true, .key = kNetworkKey, .kind = K::Text, .pattern = "[Dd][Ii][Rr][Ee][Cc][Tt]|([A-Za-z][A-Za-z0-9+.-]*://)?[^\\s/@]+(:[0-9]{1,5})?/?", .what = "DIRECT (no proxy) or the one proxy [scheme://]host[:port]; unset: the system's configuration"},
    {.name = "ProxyResolveTimeout", .machine = true, .key = kNetworkKey, .kind = K::Dword, .min = 1, .max = 3600, .builtIn = "10", .what = "how long the system's proxy configuration (PAC, WPAD) may take, seconds"},
    {.name = "ConnectTimeout", .machine = true, .key = kNetworkKey, .kind = K::Dword, .builtIn = "30", .what = "connect time-out, seconds"},
    {.name = "LowSpeedLimit", .machine = true, .key = kNetworkKey, .kind = K::Dword, .builtIn = "1", .what = "low-speed limit, bytes per second"},
    {.name = "LowSpeedTime", .machine = true, .key = kNetworkKey, .kind = K::Dword, .builtIn = "60", .what = "low-speed time, seconds"},
    {.name = "MaxBodySize", .machine = true, .key = kNetworkKey, .kind = K::Size, .max = 999999999999999999u, .builtIn = "2147483648", .what = "largest module download without a declared size, bytes"},
    {.name = "MaxInfoBodySize", .machine = true, .key = kNetworkKey, .kind = K::Size, .max = 999999999999999999u, .builtIn = "268435456", .what = "largest update-information or key-table download, bytes"},
    {.name = "MaxBytesPerSecond", .machine = true, .key = kNetworkKey, .kind = K::Size, .max = 999999999999999999u, .builtIn = "0", .what = "bandwidth cap of each download, bytes per second (0: none)"},
    {.name = "MaxFiles", .machine = true, .key = kExtractionKey, .kind = K::Size, .max = 999999999999999999u, .builtIn = "65535", .what = "files of an update module (0: no limit)"},
    {.name = "MaxTotalMB", .machine = true, .key = kExtractionKey, .kind = K::Size, .max = 999999999999999999u, .builtIn = "8192", .what = "all files of an update module, MiB (0: no limit)"},
    {.name = "MaxFileMB", .machine = true, .key = kExtractionKey, .kind = K::Size, .max = 999999999999999999u, .builtIn = "4096", .what = "one file of an update module, MiB (0: no limit)"},
    {.name = "InfoMaxFiles", .machine = true, .key = kExtractionKey, .kind = K::Size, .max = 999999999999999999u, .builtIn = "64", .what = "files of an update-information cabinet (0: no limit)"},
    {.name = "InfoMaxTotalMB", .machine = true, .key = kExtractionKey, .kind = K::Size, .max = 999999999999999999u, .builtIn = "512", .what = "all files of an update-information cabinet, MiB (0: no limit)"},
    {.name = "InfoMaxFileMB", .machine = true, .key = kExtractionKey, .kind = K::Size, .max = 999999999999999999u, .builtIn = "512", .what = "one file of an update-information cabinet, MiB (0: no limit)"},
    {.name = "StaleWarningDays", .machine = true, .key = kMonitoringKey, .kind = K::Dword, .min = 1, .max = 36500, .builtIn = "3", .what = "the supply is stale (warning) after this many days without a success"},
    {.name = "StaleCriticalDays", .machine = true, .key = kMonitoringKey, .kind = K::Dword, .min = 1, .max = 36500, .builtIn = "7", .what = "the supply is stale (critical) after this many days; never below StaleWarningDays"},
    {.name = "MetricsFile", .machine = true, .key = kMonitoringKey, .kind = K::File, .what = "where distribute and status write their Prometheus metrics"},
    {.name = "AlertCommand", .machine = true, .key = kMonitoringKey, .kind = K::Text, .what = "the command veskactl alert runs (with /bin/sh -c) when an unattended run failed"},
    {.name = "AlertTimeoutSeconds", .machine = true, .key = kMonitoringKey, .kind = K::Dword, .min = 1, .max = 86400, .builtIn = "60", .what = "how long the alert command may run, seconds"},
    {.name = "CredentialApplicationId", .machine = true, .key = kManagerKey, .kind = K::Text, .builtIn = "jp.co.corvane.tavrin.onlineupdate.nr", .pattern = "(?=.{36}$)[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+", .what = "pass-phrase piece: 36 ASCII characters, reverse-domain form"},
    {.name = "CredentialVersion", .machine = true, .key = kManagerKey, .kind = K::Text, .builtIn = "1.0.0.0", .pattern = "[0-9]\\.[0-9]\\.[0-9]\\.[0-9]", .what = "pass-phrase piece: 7 ASCII characters, four numbers joined by dots"},
};

// Compares without regard to case. The lengths are compared first, because std::equal is given no
// end for the second text and would read past a shorter one. The casts to unsigned char are needed
// since std::tolower is undefined for negative values.
bool SameName(const std::string& a, const char* b) {
  const std::string other(b);
  return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Takes nothing but decimal digits, so the signs and leading blanks that std::stoull would accept
// are refused. The cap on length keeps std::stoull from throwing: callers pass at most 18, and
// 999999999999999999 fits in 64 bits. Leading zeros count towards the length. *value is unchanged
// on false.
bool Digits(const std::string& text, std::size_t most, std::uint64_t* value) {
  if (text.empty() || text.size() > most || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = std::stoull(text);
  return true;
}

// Works on bytes: 0x00 to 0x1F, which include tab and newline, and 0x7F are refused. The bytes of
// non-ASCII UTF-8 characters are 0x80 or above and pass, which the cast to unsigned char ensures
// where char is signed.
bool Printable(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

platform::RegValue Text(const std::string& text) {
  platform::RegValue v;
  v.type = REG_SZ;
  v.data = platform::RegStringData(platform::FromUtf8(text));
  return v;
}

// n must not exceed 0xFFFFFFFF, as the cast drops the higher bits: 4294967296 would become 0. The
// caller checks this first.
platform::RegValue Dword(std::uint64_t n) {
  platform::RegValue v;
  v.type = REG_DWORD;
  const auto d = static_cast<DWORD>(n);
  // Stores the four bytes in the machine's own order; ReadSettingValue copies them back the same
  // way.
  v.data.assign(reinterpret_cast<const BYTE*>(&d), reinterpret_cast<const BYTE*>(&d) + sizeof d);
  return v;
}

// Checks the form only, not whether the paths exist. With several set, ':' separates paths and
// empty pieces are passed over; without it a colon is an ordinary character of the one path. *why
// is set only on false.
bool AbsolutePaths(const std::string& list, bool several, std::string* why) {
  std::size_t start = 0;
  // The loop also runs when start equals the size, which is the empty piece after a trailing ':'.
  // For "/a:" the pieces are "/a" and "", then start becomes 4, beyond the size of 3, and the loop
  // ends.
  while (start <= list.size()) {
    std::size_t end = several ? list.find(':', start) : std::string::npos;
    if (end == std::string::npos) end = list.size();
    const std::string path = list.substr(start, end - start);
    if (!path.empty() && path[0] != '/') {
      *why = "\"" + path + "\" is not an absolute path";
      return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

// The span refers to a static table, so it and the rows in it stay valid for the whole run.
std::span<const SettingRow> Settings() { return kSettings; }

// Ignores case, so "maxfiles" finds MaxFiles. Two names differing only in case must not both be in
// the table, as the first would hide the second. Gives null for an unknown name.
const SettingRow* FindSetting(const std::string& name) {
  for (const SettingRow& row : kSettings)
    if (SameName(name, row.name)) return &row;
  return nullptr;
}

// Fills *out only on success and *why only on failure. Writes nothing to the registry; the caller
// does that with *out.
bool CheckSettingValue(const SettingRow& row, const std::string& text, platform::RegValue* out, std::string* why) {
  // Comes before the switch so that it holds for every kind, including text without a pattern.
  if (!Printable(text)) {
    *why = "control characters are not allowed";
    return false;
  }
  std::uint64_t n = 0;
  switch (row.kind) {
    case K::Dword:
    case K::Size:
      // The order of the tests matters: n is meaningful only once Digits has succeeded. Both ends
      // of the range are allowed, so ProxyResolveTimeout with 1 to 3600 takes "1" and "3600" but
      // refuses "0" and "3601".
      if (!Digits(text, row.kind == K::Dword ? 10 : 18, &n) || n < row.min || n > row.max) {
        *why = "not a whole number from " + std::to_string(row.min) + " to " + std::to_string(row.max);
        return false;
      }
      // Ten digits are needed for 4294967295 but also admit 9999999999, which a DWORD cannot hold.
      // This catches such a number when the row's own maximum does not.
      if (row.kind == K::Dword && n > 0xFFFFFFFFu) {
        *why = "not a whole number from " + std::to_string(row.min) + " to " + std::to_string(row.max);
        return false;
      }
      *out = n <= 0xFFFFFFFFu ? Dword(n) : Text(text);
      // Returns here because the line after the switch would store any number as text. A Size of
      // 2147483648 has become a DWORD, while 5000000000 does not fit and is kept as the text
      // typed.
      return true;
    case K::Host:
      if (!CURLHostSettings::IsValidHost(platform::FromUtf8(text))) {
        *why = "not a host name or address with an optional port (no scheme, path, user or spaces)";
        return false;
      }
      break;
    case K::Text:
      if (text.empty()) {
        *why = "empty (unset gives the built-in value)";
        return false;
      }
      if (row.pattern && !std::regex_match(text, std::regex(row.pattern))) {
        *why = std::string("not of the form: ") + row.what;
        return false;
      }
      break;
    case K::File:
    case K::FileList:
      if (text.empty()) {
        *why = "empty (unset removes it)";
        return false;
      }
      // AbsolutePaths has already put the reason in *why. Only a FileList is split at ':'.
      if (!AbsolutePaths(text, row.kind == K::FileList, why)) return false;
      break;
  }
  *out = Text(text);
  return true;
}

// Gives true only for a value whose type suits the row's kind. On false *text is untouched when
// reading failed, or describes the unsuitable type, so a caller that starts with an empty text can
// tell the two cases apart.
bool ReadSettingValue(const SettingRow& row, std::string* text) {
  platform::RegValue v;
  if (platform::RegReadValue(row.machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, row.key, platform::FromUtf8(row.name),
                             &v) != ERROR_SUCCESS)
    return false;
  // The size test guards the copy below, which writes all of the data into the four bytes of d. A
  // REG_DWORD under a text, host or file setting is not accepted.
  if (v.type == REG_DWORD && v.data.size() == sizeof(DWORD) && (row.kind == K::Dword || row.kind == K::Size)) {
    DWORD d = 0;
    std::copy(v.data.begin(), v.data.end(), reinterpret_cast<BYTE*>(&d));
    *text = std::to_string(d);
    return true;
  }
  const bool textual = v.type == REG_SZ || v.type == REG_EXPAND_SZ;
  // A Size may be text because CheckSettingValue stores large ones that way; a Dword setting held
  // as text counts as not readable. The text is returned as stored, without checking range or
  // pattern again.
  if (textual && row.kind != K::Dword) {
    *text = platform::ToUtf8(platform::RegDataString(v.data.data(), static_cast<DWORD>(v.data.size())));
    return true;
  }
  *text = "(a value of type " + std::to_string(v.type) + ", which is not read)";
  return false;
}
