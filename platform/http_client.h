// The internet layer (the WinINet stand-in) on libcurl with OpenSSL.
//
//  - Proxy: per address, as the system is configured or as the settings
//    force it (platform/proxy_resolver.h); a list of proxies is tried in its
//    order while one cannot be reached. Authentication with the proxy:
//    Negotiate (Kerberos, the user's ticket) without an account; with the
//    account given for the request NTLM, Digest or Basic, never Negotiate
//    (the account is never offered where the ticket is asked for). Proxy
//    credentials are given per request.
//  - No caching anywhere: every request goes to the origin ("Cache-Control:
//    no-cache", "Pragma: no-cache"), nothing is kept between requests.
//  - HTTPS is verified (peer and host name) against the system store plus the
//    extra CA certificates of the settings (below).
//  - Only http and https; redirects are followed (at most 10) but never from
//    https to http.
//  - The transfer of a request can be aborted from any thread (Close); it ends
//    at its next progress or data callback with ERROR_INTERNET_OPERATION_CANCELLED.
//  - Time bound: a connect time-out and a low-speed limit (a transfer that
//    moves fewer than LowSpeedLimit bytes per second for LowSpeedTime seconds
//    is ended with ERROR_INTERNET_TIMEOUT). A total time is not bounded, so
//    large downloads on slow lines still finish.
//  - Bandwidth: HttpSettings::maxBytesPerSecond caps what one transfer
//    receives per second (libcurl's receive-speed cap).
//
// Settings (HttpSettings) are given by the program with the session; this
// layer reads none itself (VESKA_ASSUME_CONNECTED aside, below). The system
// store is OpenSSL's built-in bundle and folder by their fixed paths.
//   VESKA_ASSUME_CONNECTED     "1": IsInternetConnected is always true,
//                              "0": always false (tests, demo)
//
// Errors are thrown as CInternetException with a WinINet error number.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/proxy_resolver.h"
#include "platform/win32.h"

// WinINet error numbers that the internet layer reports.
enum : DWORD {
  ERROR_INTERNET_OUT_OF_HANDLES = 12001,
  ERROR_INTERNET_TIMEOUT = 12002,
  ERROR_INTERNET_INTERNAL_ERROR = 12004,
  ERROR_INTERNET_INVALID_URL = 12005,
  ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006,
  ERROR_INTERNET_NAME_NOT_RESOLVED = 12007,
  ERROR_INTERNET_OPERATION_CANCELLED = 12017,
  ERROR_INTERNET_INVALID_OPERATION = 12016,
  ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019,
  ERROR_INTERNET_CANNOT_CONNECT = 12029,
  ERROR_INTERNET_CONNECTION_ABORTED = 12030,
  ERROR_INTERNET_CONNECTION_RESET = 12031,
  ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037,
  ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038,
  ERROR_INTERNET_INVALID_CA = 12045,
  ERROR_INTERNET_SEC_CERT_ERRORS = 12055,
  ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152,
  ERROR_HTTP_REDIRECT_FAILED = 12156,
  ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157,
};

// The internet exception of the class library: an error number (WinINet's
// numbers, or a system error number for a bad address).
class CInternetException : public std::runtime_error {
 public:
  explicit CInternetException(DWORD error, const std::string& what = "internet exception")
      : std::runtime_error(what), m_dwError(error) {}
  DWORD m_dwError;
};

// True when a network interface other than the loopback is up and has an
// address (or VESKA_ASSUME_CONNECTED says so). flags (may be null) receives
// INTERNET_CONNECTION_LAN when connected, else 0.
enum : DWORD { INTERNET_CONNECTION_LAN = 0x02 };
BOOL InternetGetConnectedState(DWORD* flags, DWORD reserved);

namespace platform {

struct HttpSettings {
  long connectTimeoutSeconds = 30;
  long lowSpeedLimit = 1;        // bytes per second
  long lowSpeedTimeSeconds = 60;
  std::wstring extraCaFile;      // PEM file of CA certificates trusted besides the system store; empty: none
  std::uint64_t maxBodyBytes = 2ull << 30;        // a file download that declares no size
  std::uint64_t maxInfoBodyBytes = 256ull << 20;  // an update-information or key-table download
  std::uint64_t maxBytesPerSecond = 0;            // the most a transfer receives per second; 0: no cap
  ProxySettings proxy;                            // where requests find their proxy
};

// The parts of an absolute http or https address (AfxParseURL).
struct HttpUrlParts {
  bool secure = false;
  std::wstring server;
  unsigned short port = 0;
  std::wstring object;  // path and query, at least "/"
};
// False when the address is not an absolute http or https address.
bool SplitHttpUrl(const std::wstring& address, HttpUrlParts* out);

// CInternetSession: the settings every request of one session shares.
class CInternetSession {
 public:
  enum : DWORD {
    INTERNET_OPEN_TYPE_PRECONFIG = 0,
    INTERNET_FLAG_DONT_CACHE = 0x04000000,
    INTERNET_FLAG_RELOAD = 0x80000000,
    INTERNET_FLAG_SECURE = 0x00800000,
  };
  // With the built-in HttpSettings.
  CInternetSession(const std::wstring& agent, DWORD context = 1, DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG,
                   DWORD flags = INTERNET_FLAG_DONT_CACHE);
  CInternetSession(const std::wstring& agent, const HttpSettings& settings, DWORD context = 1,
                   DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG, DWORD flags = INTERNET_FLAG_DONT_CACHE);
  virtual ~CInternetSession();
  CInternetSession(const CInternetSession&) = delete;
  CInternetSession& operator=(const CInternetSession&) = delete;

  const std::wstring& GetAgent() const { return m_agent; }
  DWORD GetContext() const { return m_context; }
  DWORD GetFlags() const { return m_flags; }
  // The settings requests of this session use.
  HttpSettings& Settings() { return m_settings; }
  const HttpSettings& Settings() const { return m_settings; }

 private:
  std::wstring m_agent;
  DWORD m_context;
  DWORD m_accessType;
  DWORD m_flags;
  HttpSettings m_settings;
};

// Where a response goes. Callbacks run on the transfer's thread; an exception
// thrown by one ends the transfer and leaves Send with that exception.
class IHttpResponseSink {
 public:
  virtual ~IHttpResponseSink() = default;
  // The final response's status line and headers arrived (before any of its
  // body; also for an empty body). Return false when the body is not wanted:
  // the transfer then stops and Send returns the status.
  virtual bool OnResponse(long status, const std::string& rawHeaders) = 0;
  // One piece of the body.
  virtual void OnBody(const char* data, std::size_t size) = 0;
};

class ConnectionShare;  // the connections direct requests keep open for the next

// While one lives (on any thread), direct requests (not through a proxy)
// keep their connections open for the next request to the same server, and
// take one that is open: a run of downloads from one gateway (a search)
// makes one TLS connection instead of one per file. A connection is kept for
// requests that trust the same certificates only, and for ten seconds at
// most. When the last one ends, the connections no request uses are closed,
// so that a resident program holds none between its runs. Requests made
// while none lives connect anew each time.
// The proxy resolver stays for the same time (CProxyResolverScope).
class CConnectionReuse {
 public:
  CConnectionReuse();
  ~CConnectionReuse();
  CConnectionReuse(const CConnectionReuse&) = delete;
  CConnectionReuse& operator=(const CConnectionReuse&) = delete;

 private:
  CProxyResolverScope m_resolver;
};

// One GET request (the HINTERNET of a CHttpFile).
class CHttpRequest {
 public:
  CHttpRequest(const CInternetSession& session, const std::wstring& address);
  ~CHttpRequest();
  CHttpRequest(const CHttpRequest&) = delete;
  CHttpRequest& operator=(const CHttpRequest&) = delete;

  // INTERNET_OPTION_PROXY_USERNAME / _PASSWORD for this request.
  void SetProxyUserName(const std::wstring& userName);
  void SetProxyPassword(const std::wstring& password);
  // Asks for the body from offset on ("Range: bytes=offset-"); 0 (the
  // default) asks for the whole body. The response is delivered as the
  // server sends it: 206 with the rest, or 200 with the whole body.
  void SetRangeFrom(std::uint64_t offset);

  // Closes the request from any thread: a running Send ends with
  // ERROR_INTERNET_OPERATION_CANCELLED, a later one fails at once.
  void Close();
  bool IsOpen() const { return !m_closed.load(std::memory_order_acquire); }

  // Sends the request and receives the response into sink; the status of the
  // final response. A 401 that a proxy answered itself, refusing a tunnel or
  // a plain-HTTP request it was asked to forward, is its demand for
  // credentials and is given as 407 (tinyproxy refuses wrong credentials
  // with 401). Throws
  // CInternetException, or whatever the sink threw.
  long Send(IHttpResponseSink& sink);

  // The raw header block of the final response, lines separated by CR LF.
  const std::string& GetRawHeaders() const { return m_rawHeaders; }
  long GetStatus() const { return m_status; }

  // After Send: the proxy the last transfer went through ("" when direct),
  // where it came from (ProxyRoute::source), why the configuration was not
  // followed (empty when it was), and the proxy's authentication: the
  // scheme used ("Negotiate", "NTLM", "Digest", "Basic"), "none", or the
  // schemes it asked for when it refused ("refused, offers Negotiate, Basic").
  const std::string& GetProxyUsed() const { return m_proxyUsed; }
  const char* GetProxySource() const { return m_proxySource; }
  const std::string& GetProxyNote() const { return m_proxyNote; }
  std::string GetProxyAuthentication() const;

 private:
  struct Transfer;
  struct RequestTrace;  // sees the requests as they are sent
  static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* self);
  static int ProgressCallback(void* self, long long, long long, long long, long long);
  bool DeliverResponse();
  // Ends the handle of the last Send and lets go of its connection share.
  void ReleaseHandle();
  // One transfer through proxy ("" direct, null: as libcurl takes it from
  // the environment).
  long SendVia(IHttpResponseSink& sink, const std::string* proxy, bool lastChoice);

  const CInternetSession& m_session;
  std::wstring m_address;
  std::string m_proxyUser;
  std::string m_proxyPassword;
  bool m_hasProxyUser = false;
  bool m_hasProxyPassword = false;
  std::uint64_t m_rangeFrom = 0;
  std::atomic<bool> m_closed{false};
  void* m_curl = nullptr;
  ConnectionShare* m_share = nullptr;  // the share m_curl uses, if any
  std::string m_headerBlock;   // headers of the response being received
  std::string m_rawHeaders;    // headers of the final response
  long m_status = 0;
  bool m_delivered = false;    // OnResponse was called
  bool m_unwanted = false;     // OnResponse declined the body
  bool m_forwarded = false;    // the last request went to a proxy to forward
  std::string m_proxyUsed;
  const char* m_proxySource = "";
  std::string m_proxyNote;
  long m_proxyAuthAvailable = 0;  // CURLAUTH_* bits the proxy offered last
  long m_proxyAuthAllowed = 0;    // CURLAUTH_* bits the request allowed
  long m_proxyAuthOffered = 0;    // CURLAUTH_* bits of the proxy's 407 answers seen
  long m_proxyAuthSent = 0;       // CURLAUTH_* bit of the last proxy authorization sent
  IHttpResponseSink* m_sink = nullptr;
  std::exception_ptr m_sinkError;
};

}  // namespace platform
