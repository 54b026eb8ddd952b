// CURLTypeMap: the table that turns a URL type named in the update
// information (udinfo, tvdl01, ...) and a relative part into an address.
//
// Six fixed rows; schemes and paths are fixed, the three host names are
// settings (see CURLHostSettings). The table is filled once at construction
// and never changed afterwards, so it may be read from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "common/base/registry_keys.h"

// The three vendor hosts. Each is a host name or IP literal with an optional
// ":port" (an IPv6 literal in brackets); nothing else is accepted, so that a
// setting can never change the scheme, the path or the user part of an address.
struct CURLHostSettings {
  std::wstring downloadGateway;  // HTTPS: key table, update information, modules
  std::wstring supportSite;      // HTTP: pages on the support site
  std::wstring webSite;          // HTTP: pages on the web site

  // The built-in host names.
  static CURLHostSettings Defaults();

  // The settings in force: for each host, the value in the ini file named by
  // the environment variable VESKA_HOSTS_FILE (section "Hosts"), else the
  // REG_SZ value of HKEY_CURRENT_USER
  // "SOFTWARE\Corvane\TavrinOnlineUpdateNR\Manager\Hosts", else the built-in
  // name. Value names in both stores: "DownloadGateway", "SupportSite",
  // "WebSite". A value that is not a valid host is logged and skipped.
  static CURLHostSettings Load();

  // Whether text is a host name or IP literal with an optional ":port".
  static bool IsValidHost(const std::wstring& text);
};

class CURLTypeMap {
 public:
  // The URL types.
  static constexpr const wchar_t* kUpdateInfo = L"udinfo";
  static constexpr const wchar_t* kGatewayFile = L"tvdl01";
  static constexpr const wchar_t* kSupportPage = L"tvdl02";
  static constexpr const wchar_t* kWebPage = L"tvdl03";
  static constexpr const wchar_t* kFaqPage = L"page01";
  static constexpr const wchar_t* kNrUpdateInfo = L"nr_udinfo";

  // The registry key and value names, and the ini section, of the host settings.
  static constexpr const wchar_t* kHostsRegistryKey = kHostsKey;
  static constexpr const wchar_t* kHostsSection = L"Hosts";
  static constexpr const wchar_t* kDownloadGatewayValue = L"DownloadGateway";
  static constexpr const wchar_t* kSupportSiteValue = L"SupportSite";
  static constexpr const wchar_t* kWebSiteValue = L"WebSite";
  static constexpr const char* kHostsFileVariable = "VESKA_HOSTS_FILE";

  // Filled from the host settings in force (CURLHostSettings::Load).
  CURLTypeMap();
  // Filled from the given hosts; an invalid host falls back to its built-in name.
  explicit CURLTypeMap(const CURLHostSettings& hosts);
  virtual ~CURLTypeMap();

  CURLTypeMap(const CURLTypeMap&) = default;
  CURLTypeMap& operator=(const CURLTypeMap&) = default;

  // The template for key, exact and case-sensitive match; false when unknown.
  virtual bool Lookup(const std::wstring& key, std::wstring& templ) const;

  // The address for a URL type and its argument: the template with its one
  // "%s" replaced by the argument (a template without "%s" is returned as
  // it is). No key or an unknown key gives the empty string.
  virtual std::wstring FormatUrl(const wchar_t* key, const wchar_t* argument) const;
  std::wstring FormatUrl(const std::wstring& key, const std::wstring& argument) const {
    return FormatUrl(key.c_str(), argument.c_str());
  }
  // The template of a URL type in the two parts FormatUrl puts the argument
  // between: before and after its "%s". A template without "%s" is whole in
  // before, with takesArgument false. False, leaving the outputs unchanged,
  // when the key is unknown.
  bool SplitTemplate(const wchar_t* key, std::wstring& before, std::wstring& after, bool& takesArgument) const;

  // The fixed address of the update-information key table on the gateway.
  virtual std::wstring GetKeyTableUrl() const;

  const CURLHostSettings& GetHosts() const { return m_hosts; }
  std::size_t GetCount() const { return m_map.size(); }

 private:
  void Fill(const CURLHostSettings& hosts);

  CURLHostSettings m_hosts;
  std::unordered_map<std::wstring, std::wstring> m_map;
};

// The process-wide table, built from the settings on first use.
const CURLTypeMap& GetURLTypeMap();
