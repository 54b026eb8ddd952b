// The settings that decide whom the tool trusts: the code-signing trust store
// and expected publisher of downloaded files, and the TLS settings of
// downloads. They come from the machine registry (kTrustKey, kNetworkKey), so
// a user cannot widen the trust of a machine-wide tool. In a process that
// runs as root (the updater) they count only from a machine hive, and vendor
// roots only from files, that root alone can change (platform/root_trust.h);
// otherwise the built-in values stand.
//
// The environment variables VESKA_EXPECTED_PUBLISHER, VESKA_VENDOR_ROOTS,
// VESKA_SYSTEM_ROOTS and VESKA_EXTRA_CA_FILE override them for tests and the
// demo, and only in a hermetic root (VESKA_ROOT set); anywhere else they are
// ignored. LogTrustOverridesInUse writes one warning line when any applies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/authenticode.h"
#include "platform/http_client.h"

// A REG_SZ trust value of HKEY_LOCAL_MACHINE key (see above for root).
std::wstring MachineTrustText(const wchar_t* key, const wchar_t* valueName);

// The value of a trust override: empty unless VESKA_ROOT is set and the
// variable is set and not empty.
std::string TrustOverride(const char* variable);

// The names of the trust overrides in force (see above).
std::vector<std::string> TrustOverridesInUse();

// Writes "[name]Trust settings from the environment are in use: ..." as a
// warning when TrustOverridesInUse is not empty.
void LogTrustOverridesInUse(const wchar_t* name);

// The code-signing trust store: the system bundle (VESKA_SYSTEM_ROOTS=0
// leaves it out) and the vendor roots (VESKA_VENDOR_ROOTS and REG_SZ
// "VendorRoots", both ':'-separated lists of PEM files or folders).
platform::AuthenticodeTrust LoadCodeSigningTrust();
// Hands LoadCodeSigningTrust to the verifier (cheap when nothing changed).
void ApplyCodeSigningTrust();

// Download settings: VESKA_EXTRA_CA_FILE (override) or REG_SZ "ExtraCAFile";
// the time-outs from VESKA_HTTP_CONNECT_TIMEOUT / VESKA_HTTP_LOW_SPEED_LIMIT /
// VESKA_HTTP_LOW_SPEED_TIME or the REG_DWORD values "ConnectTimeout",
// "LowSpeedLimit", "LowSpeedTime"; the size limits from VESKA_HTTP_MAX_BODY /
// VESKA_HTTP_MAX_INFO_BODY or "MaxBodySize" / "MaxInfoBodySize" (REG_DWORD,
// or REG_SZ digits); the bandwidth cap from VESKA_HTTP_MAX_BYTES_PER_SECOND
// or "MaxBytesPerSecond" (the same forms; 0 or none: no cap); else the
// built-in values.
platform::HttpSettings LoadHttpSettings();
// The proxy part of them: HKLM ...\Network "ProxyServer" (REG_SZ; empty or
// missing: the system's configuration, "DIRECT": none, else the proxy for
// every request) and "ProxyResolveTimeout" (seconds, REG_DWORD;
// VESKA_PROXY_RESOLVE_TIMEOUT first; 10 built in).
platform::ProxySettings LoadProxySettings();

// A count or size of the machine's settings: the decimal digits of the
// environment variable, else the REG_DWORD or REG_SZ (digits) value of
// HKEY_LOCAL_MACHINE key, else fallback.
std::uint64_t MachineNumberSetting(const char* variable, const wchar_t* key, const wchar_t* valueName,
                                   std::uint64_t fallback);
