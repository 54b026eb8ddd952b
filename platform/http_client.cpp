// The internet layer on libcurl (see http_client.h).
#include "platform/http_client.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/curl_library.h"
#include "platform/file_stamp.h"
#include "platform/strformat.h"
#include "platform/tls_trust_store.h"

namespace {

// libcurl for a request; an internet error when it cannot be loaded.
const platform::CurlLibrary& Curl() {
  const platform::CurlLibrary* library = platform::LoadCurlLibrary();
  if (!library) throw CInternetException(ERROR_INTERNET_INTERNAL_ERROR, "libcurl cannot be loaded");
  return *library;
}

// The shared store (the system store and the extra CA file) for curl to
// verify with, instead of loading the system bundle for every request.
CURLcode UseSharedTrustStore(CURL*, void* sslctx, void* parm) {
  const std::string* file = static_cast<const std::string*>(parm);
  X509_STORE* store = platform::AcquireTlsTrustStore(*file);
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslctx), store);
  X509_STORE_free(store);
  return CURLE_OK;
}

// Whether libcurl may take a proxy for requests from the environment.
bool ProxyFromEnvironment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// The proxy libcurl takes from the environment for a request (for the log).
std::string ProxyFromEnvironmentFor(bool secure) {
  const char* names[] = {secure ? "https_proxy" : "http_proxy", secure ? "HTTPS_PROXY" : "http_proxy", "all_proxy",
                         "ALL_PROXY"};
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return std::string();
}

// How long an unused connection is kept for the next request.
constexpr long kConnectionMaxIdleSeconds = 10;

DWORD MapCurlError(CURLcode rc, CURL* curl) {
  switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_ABORTED_BY_CALLBACK: return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_PEER_FAILED_VERIFICATION: {
      long verify = 0;
      Curl().easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verify);
      if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH)
        return ERROR_INTERNET_SEC_CERT_CN_INVALID;
      if (verify == X509_V_ERR_CERT_HAS_EXPIRED || verify == X509_V_ERR_CERT_NOT_YET_VALID)
        return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
      // curl checks the host name itself and then reports no (or an unspecified) chain error.
      if (verify == X509_V_OK || verify == X509_V_ERR_UNSPECIFIED) return ERROR_INTERNET_SEC_CERT_CN_INVALID;
      return ERROR_INTERNET_INVALID_CA;
    }
    case CURLE_SSL_CACERT_BADFILE: return ERROR_INTERNET_INVALID_CA;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_SEND_ERROR: return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP_RETURNED_ERROR:
    case CURLE_RANGE_ERROR: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_TOO_MANY_REDIRECTS: return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_OUT_OF_MEMORY: return ERROR_INTERNET_OUT_OF_HANDLES;
    default: return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

struct CurlUrl {
  CURLU* h = Curl().url();
  ~CurlUrl() { Curl().url_cleanup(h); }
  std::string Get(CURLUPart part, unsigned flags = 0) {
    char* p = nullptr;
    if (Curl().url_get(h, part, &p, flags) != CURLUE_OK || !p) return std::string();
    std::string s(p);
    Curl().free(p);
    return s;
  }
};

}  // namespace

BOOL InternetGetConnectedState(DWORD* flags, DWORD) {
  if (flags) *flags = 0;
  if (const char* env = std::getenv("VESKA_ASSUME_CONNECTED")) {
    if (std::strcmp(env, "1") == 0) {
      if (flags) *flags = INTERNET_CONNECTION_LAN;
      return TRUE;
    }
    if (std::strcmp(env, "0") == 0) return FALSE;
  }
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return FALSE;
  bool connected = false;
  for (ifaddrs* a = list; a && !connected; a = a->ifa_next) {
    if (!a->ifa_addr) continue;
    const int family = a->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    const unsigned f = a->ifa_flags;
    if ((f & IFF_UP) && (f & IFF_RUNNING) && !(f & IFF_LOOPBACK)) connected = true;
  }
  ::freeifaddrs(list);
  if (connected && flags) *flags = INTERNET_CONNECTION_LAN;
  return connected ? TRUE : FALSE;
}

namespace platform {

// The open connections of the process's direct requests, and their TLS
// sessions, shared by every request on any thread: the downloads of one
// search go to one gateway, and each new connection cost a TLS handshake
// and a new TLS context on both ends. A connection is kept for a short
// while only, and never for a request through a proxy (those each open
// their own, as the proxy's questions for credentials are per request).
// Connections are shared only among requests that trust the same
// certificates: one share per extra CA file and state of both CA files, so
// that a connection verified under other trust is never taken again.
class ConnectionShare {
 public:
  // A share for a request to use; Release it when the request's handle is gone.
  static ConnectionShare* Acquire(const std::string& extraCaFile) {
    const FileStamp system = StampOf(X509_get_default_cert_file());
    const FileStamp extra = StampOf(extraCaFile.c_str());
    std::lock_guard<std::mutex> guard(Lock());
    for (ConnectionShare* s : Shares()) {
      if (s->m_extraCaFile == extraCaFile && s->m_system == system && s->m_extra == extra) {
        ++s->m_users;
        return s;
      }
    }
    auto share = std::unique_ptr<ConnectionShare>(new ConnectionShare(extraCaFile, system, extra));
    if (!share->m_share) return nullptr;
    share->m_users = 1;
    Shares().push_back(share.get());
    return share.release();
  }
  static void Release(ConnectionShare* share) {
    if (!share) return;
    std::lock_guard<std::mutex> guard(Lock());
    --share->m_users;
  }
  // Closes the connections of every share no request uses now.
  static void CloseIdle() {
    std::lock_guard<std::mutex> guard(Lock());
    std::vector<ConnectionShare*>& shares = Shares();
    for (auto it = shares.begin(); it != shares.end();) {
      if ((*it)->m_users == 0 && Curl().share_cleanup((*it)->m_share) == CURLSHE_OK) {
        (*it)->m_share = nullptr;
        delete *it;
        it = shares.erase(it);
      } else {
        ++it;
      }
    }
  }
  CURLSH* Handle() const { return m_share; }

 private:
  ConnectionShare(const std::string& extraCaFile, const FileStamp& system, const FileStamp& extra)
      : m_extraCaFile(extraCaFile), m_system(system), m_extra(extra) {
    m_share = Curl().share_init();
    if (!m_share) return;
    Curl().share_setopt(m_share, CURLSHOPT_LOCKFUNC, &LockData);
    Curl().share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &UnlockData);
    Curl().share_setopt(m_share, CURLSHOPT_USERDATA, this);
    if (Curl().share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
        Curl().share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
      Curl().share_cleanup(m_share);  // an old libcurl: each request connects anew
      m_share = nullptr;
    }
  }
  static std::mutex& Lock() {
    static std::mutex* const lock = new std::mutex;  // lives for the process
    return *lock;
  }
  static std::vector<ConnectionShare*>& Shares() {
    static auto* const shares = new std::vector<ConnectionShare*>;  // lives for the process
    return *shares;
  }
  static void LockData(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<ConnectionShare*>(self)->MutexOf(data).lock();
  }
  static void UnlockData(CURL*, curl_lock_data data, void* self) {
    static_cast<ConnectionShare*>(self)->MutexOf(data).unlock();
  }
  std::mutex& MutexOf(curl_lock_data data) {
    const auto index = static_cast<std::size_t>(data);
    return m_mutexes[index < kMutexes ? index : 0];
  }

  static constexpr std::size_t kMutexes = CURL_LOCK_DATA_LAST;
  const std::string m_extraCaFile;
  const FileStamp m_system;
  const FileStamp m_extra;
  CURLSH* m_share = nullptr;
  int m_users = 0;  // requests whose handles use it (guarded by Lock())
  std::mutex m_mutexes[kMutexes];
};


namespace {

// A proxy that answers 401 itself (to a tunnel it refuses or to a request it
// was asked to forward) is asking for its own credentials, as with 407.
long ProxyStatus(long status) { return status == 401 ? 407 : status; }

// A request line in absolute form ("GET http://host/path HTTP/1.1") is sent
// to a proxy to forward; to a server (or inside a tunnel) the path alone.
bool IsForwardedRequest(const char* data, std::size_t size) {
  const std::string_view head(data, size);
  const std::size_t space = head.find(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view target = head.substr(space + 1);
  const auto startsWith = [&](std::string_view prefix) {
    if (target.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(target[i])) != prefix[i]) return false;
    return true;
  };
  return startsWith("http://") || startsWith("https://");
}

// The CURLAUTH_* bit of the scheme in a header line named name (lower
// case, with its colon: "proxy-authenticate:" of an answer,
// "proxy-authorization:" of a request), 0 for other lines. Only the
// scheme's name is looked at, never what follows it.
long AuthSchemeOfHeader(std::string_view line, std::string_view kName) {
  if (line.size() <= kName.size()) return 0;
  for (std::size_t i = 0; i < kName.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != kName[i]) return 0;
  std::string_view v = line.substr(kName.size());
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  std::string scheme;
  for (char ch : v) {
    if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') break;
    scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  }
  if (scheme == "negotiate") return static_cast<long>(CURLAUTH_NEGOTIATE);
  if (scheme == "ntlm") return static_cast<long>(CURLAUTH_NTLM);
  if (scheme == "digest") return static_cast<long>(CURLAUTH_DIGEST);
  if (scheme == "basic") return static_cast<long>(CURLAUTH_BASIC);
  return 0;
}

}  // namespace

struct CHttpRequest::RequestTrace {
  static int Callback(CURL*, curl_infotype type, char* data, std::size_t size, void* self) {
    if (type != CURLINFO_HEADER_OUT) return 0;
    auto* r = static_cast<CHttpRequest*>(self);
    r->m_forwarded = IsForwardedRequest(data, size);
    // The scheme of the proxy's authorization this request carries (a
    // request inside a tunnel carries none: the tunnel's is kept).
    const std::string_view block(data, size);
    for (std::size_t at = 0; at < block.size();) {
      const std::size_t end = block.find('\n', at);
      const std::string_view line = block.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
      if (const long scheme = AuthSchemeOfHeader(line, "proxy-authorization:")) r->m_proxyAuthSent = scheme;
      if (end == std::string_view::npos) break;
      at = end + 1;
    }
    return 0;
  }
};

bool SplitHttpUrl(const std::wstring& address, HttpUrlParts* out) {
  if (!out || address.empty() || !LoadCurlLibrary()) return false;
  CurlUrl url;
  if (!url.h) return false;
  if (Curl().url_set(url.h, CURLUPART_URL, ToUtf8(address).c_str(), 0) != CURLUE_OK) return false;
  const std::string scheme = url.Get(CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return false;
  const std::string host = url.Get(CURLUPART_HOST);
  if (host.empty()) return false;
  const std::string port = url.Get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  std::string object = url.Get(CURLUPART_PATH);
  if (object.empty()) object.assign(1, '/');
  const std::string query = url.Get(CURLUPART_QUERY);
  if (!query.empty()) {
    object.push_back('?');
    object.append(query);
  }
  out->secure = scheme == "https";
  out->server = FromUtf8(host);
  out->port = static_cast<unsigned short>(std::atoi(port.c_str()));
  out->object = FromUtf8(object);
  return true;
}

CInternetSession::CInternetSession(const std::wstring& agent, DWORD context, DWORD accessType, DWORD flags)
    : CInternetSession(agent, HttpSettings{}, context, accessType, flags) {}

CInternetSession::CInternetSession(const std::wstring& agent, const HttpSettings& settings, DWORD context,
                                   DWORD accessType, DWORD flags)
    : m_agent(agent), m_context(context), m_accessType(accessType), m_flags(flags), m_settings(settings) {}

CInternetSession::~CInternetSession() = default;

CHttpRequest::CHttpRequest(const CInternetSession& session, const std::wstring& address)
    : m_session(session), m_address(address) {}

CHttpRequest::~CHttpRequest() { ReleaseHandle(); }

void CHttpRequest::ReleaseHandle() {
  if (m_curl) Curl().easy_cleanup(static_cast<CURL*>(m_curl));
  m_curl = nullptr;
  ConnectionShare::Release(m_share);
  m_share = nullptr;
}

namespace {
// The CConnectionReuse objects alive. A request that starts as the last one
// ends may still take a share: CloseIdle closes only those no request uses.
std::atomic<int> g_reuseScopes{0};
}  // namespace

CConnectionReuse::CConnectionReuse() { ++g_reuseScopes; }

CConnectionReuse::~CConnectionReuse() {
  if (--g_reuseScopes == 0 && LoadCurlLibrary()) ConnectionShare::CloseIdle();
}

void CHttpRequest::SetProxyUserName(const std::wstring& userName) {
  m_proxyUser = ToUtf8(userName);
  m_hasProxyUser = true;
}

void CHttpRequest::SetProxyPassword(const std::wstring& password) {
  m_proxyPassword = ToUtf8(password);
  m_hasProxyPassword = true;
}

void CHttpRequest::SetRangeFrom(std::uint64_t offset) { m_rangeFrom = offset; }

void CHttpRequest::Close() { m_closed.store(true, std::memory_order_release); }

std::size_t CHttpRequest::HeaderCallback(char* data, std::size_t size, std::size_t count, void* self) {
  auto* r = static_cast<CHttpRequest*>(self);
  const std::size_t n = size * count;
  if (r->m_closed.load(std::memory_order_acquire)) return 0;
  if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) r->m_headerBlock.clear();  // a new response begins
  r->m_headerBlock.append(data, n);
  r->m_proxyAuthOffered |= AuthSchemeOfHeader(std::string_view(data, n), "proxy-authenticate:");
  return n;
}

bool CHttpRequest::DeliverResponse() {
  m_delivered = true;
  Curl().easy_getinfo(static_cast<CURL*>(m_curl), CURLINFO_RESPONSE_CODE, &m_status);
  if (m_forwarded) m_status = ProxyStatus(m_status);
  m_rawHeaders = m_headerBlock;
  return m_sink->OnResponse(m_status, m_rawHeaders);
}

std::size_t CHttpRequest::WriteCallback(char* data, std::size_t size, std::size_t count, void* self) {
  auto* r = static_cast<CHttpRequest*>(self);
  const std::size_t n = size * count;
  if (r->m_closed.load(std::memory_order_acquire)) return 0;
  try {
    if (!r->m_delivered && !r->DeliverResponse()) {
      r->m_unwanted = true;
      return 0;
    }
    r->m_sink->OnBody(data, n);
  } catch (...) {
    r->m_sinkError = std::current_exception();
    return 0;
  }
  return n;
}

int CHttpRequest::ProgressCallback(void* self, long long, long long, long long, long long) {
  auto* r = static_cast<CHttpRequest*>(self);
  return r->m_closed.load(std::memory_order_acquire) ? 1 : 0;
}

long CHttpRequest::Send(IHttpResponseSink& sink) {
  if (m_closed.load(std::memory_order_acquire))
    throw CInternetException(ERROR_INTERNET_OPERATION_CANCELLED, "request closed");
  HttpUrlParts parts;
  if (!SplitHttpUrl(m_address, &parts))
    throw CInternetException(ERROR_INTERNET_UNRECOGNIZED_SCHEME, "not an http or https address");
  const ProxyRoute route = ResolveProxyRoute(m_session.Settings().proxy, ToUtf8(m_address), &m_proxyNote);
  m_proxySource = route.source;
  if (route.fromEnvironment) {
    m_proxyUsed = ProxyFromEnvironmentFor(parts.secure);
    return SendVia(sink, nullptr, true);
  }
  // The proxies in their order: the next one when one cannot be reached.
  for (std::size_t i = 0;; ++i) {
    const bool last = i + 1 >= route.proxies.size();
    m_proxyUsed = route.proxies[i];
    try {
      return SendVia(sink, &route.proxies[i], last);
    } catch (const CInternetException& e) {
      const bool unreachable = e.m_dwError == ERROR_INTERNET_CANNOT_CONNECT ||
                               e.m_dwError == ERROR_INTERNET_NAME_NOT_RESOLVED;
      if (last || !unreachable || m_delivered || route.proxies[i].empty() ||
          m_closed.load(std::memory_order_acquire))
        throw;
      if (!m_proxyNote.empty()) m_proxyNote += "; ";
      m_proxyNote += "proxy " + route.proxies[i] + " cannot be reached, the next one is tried";
    }
  }
}

long CHttpRequest::SendVia(IHttpResponseSink& sink, const std::string* proxy, bool) {
  HttpUrlParts parts;
  SplitHttpUrl(m_address, &parts);
  ReleaseHandle();
  m_curl = Curl().easy_init();
  if (!m_curl) throw CInternetException(ERROR_INTERNET_OUT_OF_HANDLES, "curl_easy_init failed");
  CURL* c = static_cast<CURL*>(m_curl);

  m_sink = &sink;
  m_headerBlock.clear();
  m_rawHeaders.clear();
  m_status = 0;
  m_delivered = false;
  m_unwanted = false;
  m_forwarded = false;
  m_sinkError = nullptr;

  const HttpSettings& settings = m_session.Settings();
  const std::string url = ToUtf8(m_address);
  const std::string agent = ToUtf8(m_session.GetAgent());
  const std::string caFile = ToUtf8(settings.extraCaFile);
  char errorText[CURL_ERROR_SIZE] = {0};

  curl_slist* headers = nullptr;
  headers = Curl().slist_append(headers, "Cache-Control: no-cache");
  headers = Curl().slist_append(headers, "Pragma: no-cache");

  Curl().easy_setopt(c, CURLOPT_URL, url.c_str());
  Curl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  Curl().easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, parts.secure ? "https" : "http,https");
  Curl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  Curl().easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  Curl().easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  Curl().easy_setopt(c, CURLOPT_HTTPGET, 1L);
  Curl().easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  Curl().easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  Curl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  Curl().easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  const bool direct = proxy ? proxy->empty() : !ProxyFromEnvironment();
  m_share = g_reuseScopes > 0 && direct ? ConnectionShare::Acquire(caFile) : nullptr;
  // The route's proxy, or none ("" also keeps libcurl from taking one from
  // the environment); null: libcurl's own reading of the environment.
  if (proxy) Curl().easy_setopt(c, CURLOPT_PROXY, proxy->c_str());
  if (m_share) {
    Curl().easy_setopt(c, CURLOPT_SHARE, m_share->Handle());
    Curl().easy_setopt(c, CURLOPT_MAXAGE_CONN, kConnectionMaxIdleSeconds);
  } else {
    Curl().easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  }
  Curl().easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024L);
  Curl().easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  Curl().easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // The system store by OpenSSL's fixed paths, whatever the environment
  // says, and the extra CA file: loaded once for the process and set on each
  // connection, so curl itself loads none.
  Curl().easy_setopt(c, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  Curl().easy_setopt(c, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  Curl().easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &UseSharedTrustStore);
  Curl().easy_setopt(c, CURLOPT_SSL_CTX_DATA, &caFile);
  if (settings.connectTimeoutSeconds > 0) Curl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT, settings.connectTimeoutSeconds);
  if (settings.maxBytesPerSecond > 0)
    Curl().easy_setopt(c, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(settings.maxBytesPerSecond));
  // The rest of a body from an offset: the answer is passed on as it comes
  // (206 with the rest, or 200 with the whole body when the server ignores
  // the range); the sink tells them apart.
  const std::string range = m_rangeFrom > 0 ? std::to_string(m_rangeFrom) + "-" : std::string();
  if (!range.empty()) Curl().easy_setopt(c, CURLOPT_RANGE, range.c_str());
  if (settings.lowSpeedTimeSeconds > 0 && settings.lowSpeedLimit > 0) {
    Curl().easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedLimit);
    Curl().easy_setopt(c, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedTimeSeconds);
  }
  m_proxyAuthAvailable = 0;
  m_proxyAuthOffered = 0;
  m_proxyAuthSent = 0;
  if (m_hasProxyUser && !m_proxyUser.empty()) {
    // The account: any scheme but Negotiate, which would not use it.
    Curl().easy_setopt(c, CURLOPT_PROXYUSERNAME, m_proxyUser.c_str());
    if (m_hasProxyPassword) Curl().easy_setopt(c, CURLOPT_PROXYPASSWORD, m_proxyPassword.c_str());
    m_proxyAuthAllowed = static_cast<long>(CURLAUTH_ANY & ~CURLAUTH_NEGOTIATE);
  } else if (ProxyCarriesAccount(proxy ? *proxy : ProxyFromEnvironmentFor(parts.secure))) {
    // The proxy's address names its account: libcurl sends it with Basic
    // from the first request on, as before.
    m_proxyAuthAllowed = static_cast<long>(CURLAUTH_BASIC);
  } else {
    // No account: Negotiate with the user's Kerberos ticket, if the proxy
    // asks for it (an empty name makes libcurl use the default credentials).
    Curl().easy_setopt(c, CURLOPT_PROXYUSERNAME, "");
    Curl().easy_setopt(c, CURLOPT_PROXYPASSWORD, "");
    m_proxyAuthAllowed = static_cast<long>(CURLAUTH_NEGOTIATE);
  }
  Curl().easy_setopt(c, CURLOPT_PROXYAUTH, m_proxyAuthAllowed);
  // The trace only looks at the request headers sent (to tell a request a
  // proxy forwards); nothing goes to stderr.
  Curl().easy_setopt(c, CURLOPT_DEBUGFUNCTION, &RequestTrace::Callback);
  Curl().easy_setopt(c, CURLOPT_DEBUGDATA, this);
  Curl().easy_setopt(c, CURLOPT_VERBOSE, 1L);
  Curl().easy_setopt(c, CURLOPT_HEADERFUNCTION, &CHttpRequest::HeaderCallback);
  Curl().easy_setopt(c, CURLOPT_HEADERDATA, this);
  Curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, &CHttpRequest::WriteCallback);
  Curl().easy_setopt(c, CURLOPT_WRITEDATA, this);
  Curl().easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  Curl().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &CHttpRequest::ProgressCallback);
  Curl().easy_setopt(c, CURLOPT_XFERINFODATA, this);

  const CURLcode rc = Curl().easy_perform(c);
  Curl().easy_getinfo(c, CURLINFO_PROXYAUTH_AVAIL, &m_proxyAuthAvailable);
  Curl().slist_free_all(headers);
  // The proxy credentials are not kept in the handle beyond the transfer.
  Curl().easy_setopt(c, CURLOPT_PROXYUSERNAME, nullptr);
  Curl().easy_setopt(c, CURLOPT_PROXYPASSWORD, nullptr);
  Curl().easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);

  if (m_sinkError) std::rethrow_exception(m_sinkError);
  if (m_closed.load(std::memory_order_acquire) && rc != CURLE_OK)
    throw CInternetException(ERROR_INTERNET_OPERATION_CANCELLED, "request closed");
  if (rc == CURLE_OK) {
    if (!m_delivered) DeliverResponse();
    return m_status;
  }
  if (m_unwanted && rc == CURLE_WRITE_ERROR) return m_status;

  // A proxy that refused the tunnel: its answer is the response.
  long connectCode = 0;
  Curl().easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  long status = 0;
  Curl().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (!m_delivered && connectCode >= 300 && (status == 0 || status == connectCode)) {
    m_delivered = true;
    // The answer came from the proxy before any request reached the server.
    m_status = ProxyStatus(connectCode);
    m_rawHeaders = m_headerBlock;
    m_sink->OnResponse(m_status, m_rawHeaders);
    return m_status;
  }
  if (status != 0) m_status = status;
  const std::string what = errorText[0] ? std::string(errorText) : std::string(Curl().easy_strerror(rc));
  throw CInternetException(MapCurlError(rc, c), what);
}

std::string CHttpRequest::GetProxyAuthentication() const {
  struct Scheme {
    long bit;
    const char* name;
  };
  // In libcurl's order of preference.
  static const Scheme kSchemes[] = {{static_cast<long>(CURLAUTH_NEGOTIATE), "Negotiate"},
                                    {static_cast<long>(CURLAUTH_NTLM), "NTLM"},
                                    {static_cast<long>(CURLAUTH_DIGEST), "Digest"},
                                    {static_cast<long>(CURLAUTH_BASIC), "Basic"}};
  if (m_status != 407) {
    for (const Scheme& s : kSchemes)
      if (m_proxyAuthSent == s.bit) return s.name;
    return "none";
  }
  const long offered = m_proxyAuthAvailable | m_proxyAuthOffered;
  std::string list;
  for (const Scheme& s : kSchemes) {
    if (!(offered & s.bit)) continue;
    list += list.empty() ? ", offers " : ", ";
    list += s.name;
  }
  return "refused" + list;
}

}  // namespace platform
