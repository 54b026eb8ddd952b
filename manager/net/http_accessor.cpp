#include "manager/net/http_accessor.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "common/base/kova_app.h"
#include "common/package/expansion_limits.h"
#include "common/package/signature_check.h"
#include "common/package/trust_settings.h"
#include "manager/app/worker_observer.h"
#include "manager/net/download_progress.h"
#include "manager/net/proxy_auth_manager.h"
#include "platform/cabinet.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/fileutil.h"
#include "platform/http_client.h"
#include "platform/proxy_resolver.h"
#include "platform/sealed_copy.h"
#include "platform/strformat.h"
#include "platform/temp_file.h"

namespace {

// "HOST[:PORT]: what libcurl said" for a transfer that failed.
std::wstring TransferCause(const wchar_t* address, const char* what) {
  platform::HttpUrlParts parts;
  std::wstring host = L"?";
  if (platform::SplitHttpUrl(address, &parts)) {
    host = parts.server;
    if (parts.port != (parts.secure ? 443 : 80)) host += platform::Format(L":%d", static_cast<int>(parts.port));
  }
  return host + L": " + platform::FromUtf8(what ? what : "");
}

constexpr int kMaxAttempts = 4;
// How often one download asks for the rest of a body after a break.
constexpr int kMaxResumes = 5;
// The body is written through a buffer of this size.
constexpr std::size_t kWriteBufferSize = 256 * 1024;

CKOVALogger* Logger() {
  CKOVAApp* app = CKOVAApp::Current();
  return app ? app->GetLogger() : nullptr;
}

// Banner lines: no level, no time stamp.
void LogBanner(const wchar_t* text) {
  if (CKOVALogger* log = Logger()) log->WriteLine(CKOVALogger::LevelNone, FALSE, text);
}
void LogBlank() {
  if (CKOVALogger* log = Logger()) log->WriteBlankLine(FALSE);
}

bool Is2xx(long status) { return status >= 200 && status <= 299; }

// The body of a 2xx response, received into a temp file next to the target
// (the descriptor of its exclusive create is kept to the rename).
class CFileBodySink : public platform::IHttpResponseSink {
 public:
  CFileBodySink(CDownloadSession& session, const std::wstring& localPath, CDownloadProgress* progress,
                ULONGLONG maxBytes)
      : m_session(session), m_localPath(localPath), m_pProgress(progress), m_maxBytes(maxBytes) {}
  ~CFileBodySink() override { Discard(); }

  bool OnResponse(long status, const std::string& rawHeaders) override {
    m_session.responseHeaders = platform::AnsiToWide(rawHeaders);
    if (!Is2xx(status)) {
      if (m_pProgress) m_pProgress->ResetRequest();
      return false;
    }
    if (m_resumeFrom > 0) {
      const ULONGLONG from = m_resumeFrom;
      m_resumeFrom = 0;
      if (status == 206) {
        ContinueAt(from, rawHeaders);
        return true;
      }
      // The server sent the whole body again: it starts over.
      LogInfo(L"[Download]The server sends the whole file again (status %d). Start over.", static_cast<int>(status));
      Discard();
      m_received = 0;
    } else if (status == 206) {
      throw CInternetException(ERROR_HTTP_INVALID_SERVER_RESPONSE, "206 without a range asked for");
    }
    m_rangesAccepted = HasHeaderValue(rawHeaders, "accept-ranges:", "bytes");
    ULONGLONG length = 0;
    bool valid = true;
    m_hasLength = FindContentLength(rawHeaders, &length, &valid);
    if (m_hasLength && !valid) throw CInternetException(ERROR_HTTP_INVALID_SERVER_RESPONSE, "bad Content-Length");
    if (m_hasLength && m_maxBytes && length > m_maxBytes)
      throw CInternetException(ERROR_HTTP_INVALID_SERVER_RESPONSE, "Content-Length above the size limit");
    m_total = m_hasLength ? length : 1;  // without a length the total reads 1
    if (m_pProgress) m_pProgress->OnProgress(m_total, 0);
    Open();
    return true;
  }

  void OnBody(const char* data, std::size_t size) override {
    if (m_maxBytes && (m_received > m_maxBytes || size > m_maxBytes - m_received))
      throw CInternetException(ERROR_HTTP_INVALID_SERVER_RESPONSE, "body above the size limit");
    const std::size_t received = size;
    if (!m_pTemp) Open();
    if (m_buffer.size() + size > kWriteBufferSize) {
      Flush();
      if (size >= kWriteBufferSize) {
        WriteAll(data, size);
        size = 0;
      }
    }
    if (size) m_buffer.insert(m_buffer.end(), data, data + size);
    m_received += received;
    if (m_pProgress) m_pProgress->OnProgress(m_total, m_received);
  }

  // After a 2xx transfer: the whole body is there and written out, still
  // under its temp name.
  const platform::CFileHandle& Complete() {
    if (m_hasLength && m_received != m_total)
      throw CInternetException(ERROR_INTERNET_CONNECTION_ABORTED, "body shorter or longer than Content-Length");
    if (!m_pTemp) Open();  // an empty body
    Flush();
    return *m_pTemp;
  }

  // Moves the completed file to the local path; it stays open for the caller.
  std::unique_ptr<platform::CTempFile> Commit() {
    if (LONG rc = m_pTemp->Commit(m_localPath); rc != ERROR_SUCCESS)
      throw CFileException(CFileException::genericException, rc, "rename failed");
    return std::move(m_pTemp);
  }

  // Removes the temp file, if any.
  void Discard() {
    m_pTemp.reset();
    m_buffer.clear();
  }

  // After a transfer that broke off in the body: whether the rest can be
  // asked for (the server said it takes ranges, the length is known, part
  // of it is here); if so, what is here is written out and the next
  // request asks from *offset on.
  bool PrepareResume(ULONGLONG* offset) {
    if (!m_rangesAccepted || !m_hasLength || !m_pTemp || m_received == 0 || m_received >= m_total) return false;
    Flush();
    m_resumeFrom = m_received;
    *offset = m_received;
    return true;
  }
  ULONGLONG Received() const { return m_received; }
  ULONGLONG Total() const { return m_total; }

 private:
  void Open() {
    auto temp = std::make_unique<platform::CTempFile>();
    if (LONG rc = temp->Create(platform::FolderOf(m_localPath)); rc != ERROR_SUCCESS)
      throw CFileException(CFileException::genericException, rc, "temp file");
    m_pTemp = std::move(temp);
    m_buffer.reserve(kWriteBufferSize);
  }
  void Flush() {
    if (!m_buffer.empty()) WriteAll(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
  }
  void WriteAll(const char* p, std::size_t n) {
    if (LONG rc = m_pTemp->Write(p, n); rc != ERROR_SUCCESS)
      throw CFileException(CFileException::genericException, rc, "write failed");
  }

  // A 206 answer to the resume from `from`: its Content-Range must be the
  // rest of the same body, else the download fails.
  void ContinueAt(ULONGLONG from, const std::string& rawHeaders) {
    ULONGLONG first = 0, last = 0, total = 0;
    if (!FindContentRange(rawHeaders, &first, &last, &total) || first != from || total != m_total ||
        last + 1 != total)
      throw CInternetException(ERROR_HTTP_INVALID_SERVER_RESPONSE, "206 that is not the rest of the body");
    LogInfo(L"[Download]The server sends the rest from byte %I64u of %I64u.", from, total);
    if (m_pProgress) m_pProgress->OnProgress(m_total, m_received);
  }

  CDownloadSession& m_session;
  std::wstring m_localPath;
  CDownloadProgress* m_pProgress;
  ULONGLONG m_maxBytes;
  std::unique_ptr<platform::CTempFile> m_pTemp;
  std::vector<char> m_buffer;
  bool m_hasLength = false;
  ULONGLONG m_total = 1;
  ULONGLONG m_received = 0;
  bool m_rangesAccepted = false;  // the first answer carried "Accept-Ranges: bytes"
  ULONGLONG m_resumeFrom = 0;     // the offset the request under way asked from
};

}  // namespace

// CDownloadSession, CInquiryResult

CDownloadSession::CDownloadSession() : platform::CInternetSession(kAgentName, LoadHttpSettings(), 1) {}

CInquiryResult::~CInquiryResult() = default;
int CInquiryResult::SetResult(int) { return 0; }
int CInquiryResult::GetResult() { return 0; }

// Free functions

namespace {
// "[Download]Proxy: http://proxy:3128 (system), authentication: Negotiate"
std::wstring ProxyLogLine(const CDownloadSession& session) {
  if (session.proxySource.empty()) return std::wstring();
  return platform::Format(L"[Download]Proxy: %s (%s), authentication: %s", session.proxyUsed, session.proxySource,
                          session.proxyAuthentication);
}
}  // namespace

bool IsInternetConnected() {
  DWORD flags = 0;
  return InternetGetConnectedState(&flags, 0) != FALSE;
}

namespace {

// The value of the header name (lower case, with its colon) in a raw header
// block, blanks trimmed; false when there is none.
bool FindHeader(const std::string& rawHeaders, std::string_view name, std::string_view* value) {
  std::size_t pos = 0;
  while (pos < rawHeaders.size()) {
    std::size_t end = rawHeaders.find('\n', pos);
    if (end == std::string::npos) end = rawHeaders.size();
    std::string_view line(rawHeaders.data() + pos, end - pos);
    pos = end + 1;
    if (line.size() < name.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < name.size() && match; ++i) {
      char c = line[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      match = c == name[i];
    }
    if (!match) continue;
    std::string_view v = line.substr(name.size());
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    *value = v;
    return true;
  }
  return false;
}

// An unsigned decimal number of 1 to 19 digits.
bool ParseDecimal(std::string_view v, ULONGLONG* out) {
  if (v.empty() || v.size() > 19) return false;
  ULONGLONG n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<ULONGLONG>(c - '0');
  }
  *out = n;
  return true;
}

}  // namespace

bool HasHeaderValue(const std::string& rawHeaders, const char* name, const char* value) {
  std::string_view v;
  if (!FindHeader(rawHeaders, name, &v) || v.size() != std::strlen(value)) return false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != value[i]) return false;
  }
  return true;
}

bool FindContentRange(const std::string& rawHeaders, ULONGLONG* first, ULONGLONG* last, ULONGLONG* total) {
  std::string_view v;
  if (!FindHeader(rawHeaders, "content-range:", &v) || v.substr(0, 6) != "bytes ") return false;
  v.remove_prefix(6);
  const std::size_t dash = v.find('-'), slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return false;
  return ParseDecimal(v.substr(0, dash), first) && ParseDecimal(v.substr(dash + 1, slash - dash - 1), last) &&
         ParseDecimal(v.substr(slash + 1), total) && *first <= *last && *last < *total;
}

bool FindContentLength(const std::string& rawHeaders, ULONGLONG* value, bool* valid) {
  std::string_view v;
  const bool found = FindHeader(rawHeaders, "content-length:", &v);
  ULONGLONG n = 0;
  const bool ok = !found || ParseDecimal(v, &n);
  if (value) *value = ok ? n : 0;
  if (valid) *valid = ok;
  return found;
}

int HttpGetToFile(CDownloadSession& session, const std::wstring& address, const std::wstring& localPath,
                  CDownloadProgress* progress, const wchar_t* proxyUserName, const wchar_t* proxyPassword,
                  const CDownloadOptions& options, int* verifyResult) {
  if (verifyResult) *verifyResult = 0;
  if (progress) progress->ResetRequest();
  platform::HttpUrlParts parts;
  if (!platform::SplitHttpUrl(address, &parts))
    throw CInternetException(ERROR_INTERNET_UNRECOGNIZED_SCHEME, "not an http or https address");

  CFileBodySink sink(session, localPath, progress, options.maxBytes);
  ULONGLONG rangeFrom = 0;
  int resumes = 0;
  for (;;) {
    platform::CHttpRequest request(session, address);
    if (rangeFrom > 0) request.SetRangeFrom(rangeFrom);
    // Forgets the request before it goes away, on every path out of here.
    struct Unregister {
      CDownloadProgress* p;
      ~Unregister() {
        if (p) p->SetRequest(nullptr);
      }
    } unregister{progress};
    if (progress) progress->SetRequest(&request);
    if (proxyUserName && *proxyUserName) {
      request.SetProxyUserName(proxyUserName);
      if (proxyPassword) request.SetProxyPassword(proxyPassword);
    }
    // What the request went through, for the download's log line.
    struct NoteProxy {
      CDownloadSession& s;
      const platform::CHttpRequest& r;
      ~NoteProxy() {
        s.proxyUsed = platform::FromUtf8(platform::ProxyForLog(r.GetProxyUsed()));
        s.proxySource = platform::FromUtf8(r.GetProxySource());
        s.proxyAuthentication = platform::FromUtf8(r.GetProxyAuthentication());
        s.proxyNote = platform::FromUtf8(r.GetProxyNote());
      }
    } noteProxy{session, request};
    try {
      long status = request.Send(sink);
      if (!Is2xx(status)) {
        sink.Discard();
        return static_cast<int>(status);
      }
      const platform::CFileHandle& body = sink.Complete();
      // A body that fails its check never takes the local name; the check
      // reads the whole file, however many requests it took.
      const int verdict = options.verify ? options.verify(body) : 0;
      if (verdict != 0) {
        sink.Discard();
        platform::DeleteFileW(localPath);
        if (verifyResult) *verifyResult = verdict;
        return static_cast<int>(status);
      }
      std::unique_ptr<platform::CTempFile> file = sink.Commit();
      if (options.openFile) *options.openFile = std::move(file);
      return static_cast<int>(status);
    } catch (const CInternetException& e) {
      // A connection that broke off (or stalled) in the body: the rest is
      // asked for when the server takes ranges and the last try moved on.
      const bool broken = e.m_dwError == ERROR_INTERNET_CONNECTION_ABORTED ||
                          e.m_dwError == ERROR_INTERNET_CONNECTION_RESET || e.m_dwError == ERROR_INTERNET_TIMEOUT;
      ULONGLONG offset = 0;
      if (broken && resumes < kMaxResumes && sink.Received() > rangeFrom && request.IsOpen()) {
        try {
          if (sink.PrepareResume(&offset)) {
            ++resumes;
            LogWarn(L"[Download]The transfer broke off at %I64u of %I64u bytes (0x%08x). Ask for the rest.", offset,
                    sink.Total(), e.m_dwError);
            rangeFrom = offset;
            continue;
          }
        } catch (...) {
        }
      }
      sink.Discard();
      platform::DeleteFileW(localPath);
      throw;
    } catch (...) {
      sink.Discard();
      platform::DeleteFileW(localPath);
      throw;
    }
  }
}

// CHttpAccessor

CHttpAccessor::CHttpAccessor() = default;
CHttpAccessor::~CHttpAccessor() = default;

int CHttpAccessor::GetLastHttpStatus() { return m_lastHttpStatus; }
int CHttpAccessor::GetLastErrorCode() { return m_lastErrorCode; }
void CHttpAccessor::SetLastErrorCode(int code) { m_lastErrorCode = code; }
void CHttpAccessor::SetLastHttpStatus(int status) { m_lastHttpStatus = status; }

int CHttpAccessor::GetProxyCredentials(std::wstring* userName, std::wstring* password, CWorkerObserver* owner, int* asked) {
  if (!userName || !password || !asked) return HTTP_RESULT_MISSING_ARGUMENT;
  CKOVAApp* app = CKOVAApp::Current();
  CProxyAuthManager* manager = app ? app->GetProxyAuthManager() : nullptr;
  if (!manager) return HTTP_RESULT_PROXY_AUTH_FAILED;
  int rc;
  try {
    if (*asked == 0) {
      rc = manager->GetAccount(owner, userName, password, 1);
      *asked = 1;
    } else {
      rc = manager->AskAccount(owner, userName, password);
    }
  } catch (const std::exception&) {
    // A stored account that cannot be read (damaged or written by another
    // user) ends the download like a refused account, not the program.
    LogError(L"[GetProxyCredentials]Proxy account could not be read.");
    return HTTP_RESULT_PROXY_AUTH_FAILED;
  }
  if (rc == kResultCancelled) return kResultCancelled;  // the owner gave up the question: the job is ending
  return rc != 0 ? HTTP_RESULT_PROXY_AUTH_FAILED : 0;
}

std::wstring& CHttpAccessor::GetUrlDisplayName(const wchar_t* address, const wchar_t* localPath, std::wstring& out) {
  out.clear();
  if (!address || !localPath) return out;
  std::wstring a(address);
  std::size_t slash = a.find_last_of(L"/\\");
  std::wstring name = slash == std::wstring::npos ? a : a.substr(slash + 1);
  std::size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos) name.resize(dot);
  if (name.size() > 255) name.resize(255);
  out = name;
  return out;
}

int CHttpAccessor::DownloadInfo(const wchar_t* address, std::wstring* localPath, CWorkerObserver* owner,
                                CDownloadProgress* progress) {
  return DownloadInfo(address, localPath, owner, progress, CDownloadOptions{});
}

int CHttpAccessor::DownloadInfo(const wchar_t* address, std::wstring* localPath, CWorkerObserver* owner,
                                CDownloadProgress* progress, const CDownloadOptions& options) {
  if (!address || !*address || !localPath) return HTTP_RESULT_MISSING_ARGUMENT;
  return Download(Kind::Info, address, localPath, owner, progress, options);
}

int CHttpAccessor::DownloadFile(const wchar_t* address, std::wstring* localPath, CWorkerObserver* owner,
                                CDownloadProgress* progress, const CDownloadOptions& options) {
  return Download(Kind::File, address, localPath, owner, progress, options);
}

int CHttpAccessor::Download(Kind kind, const wchar_t* address, std::wstring* localPath, CWorkerObserver* owner,
                            CDownloadProgress* progress, const CDownloadOptions& requested) {
  const bool isFile = kind == Kind::File;
  const wchar_t* endBanner =
      isFile ? L"**********Download File End**********" : L"**********Download Info End**********";
  LogBlank();
  LogBanner(isFile ? L"**********Download File Start**********" : L"**********Download Info Start**********");
  if (!address || !*address || !localPath) return HTTP_RESULT_MISSING_ARGUMENT;

  if (!IsInternetConnected()) {
    if (isFile) LogInfo(L"INTERNET_NOT_CONNECTED");
    else LogError(L"INTERNET_NOT_CONNECTED");
    LogBanner(endBanner);
    if (isFile) LogBlank();
    return HTTP_RESULT_NOT_CONNECTED;
  }

  // The proxy resolver, if one is started, lives for the attempts of this
  // download (or the search around it).
  const platform::CProxyResolverScope resolverScope;
  int result = 1;
  int needCredentials = 0;
  int asked = 0;
  // The proxy line, once per download: the route and authentication of its
  // last attempt.
  std::wstring proxyLine, proxyNote;
  auto logProxy = [&proxyLine, &proxyNote] {
    if (!proxyNote.empty()) LogWarn(L"[Download]Proxy configuration: %s", proxyNote);
    if (!proxyLine.empty()) LogInfo(L"%s", proxyLine);
    proxyLine.clear();
    proxyNote.clear();
  };
  std::wstring userName, password;
  bool haveCredentials = false;
  CKOVAApp* app = CKOVAApp::Current();

  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    if (needCredentials) {
      int rc = GetProxyCredentials(&userName, &password, owner, &asked);
      if (rc != 0) return rc;
      haveCredentials = true;
    }
    CDownloadSession session;
    // The size limit: the size the caller knows, else the setting for the kind.
    CDownloadOptions options = requested;
    if (options.maxBytes == 0)
      options.maxBytes = isFile ? session.Settings().maxBodyBytes : session.Settings().maxInfoBodyBytes;
    int verdict = 0;
    std::wstring path;
    std::unique_ptr<CDownloadProgress> own;
    CDownloadProgress* watch = progress;
    if (!watch) {
      own = std::make_unique<CDownloadProgress>();
      own->SetTimeout(TRUE, kDownloadWatchTimeoutMs);
      watch = own.get();
    }
    int status = 0;
    try {
      if (!app) throw CFileException(CFileException::genericException, 0, "no application");
      if (isFile) app->GetDownloadedFilePath(path, address);
      else app->GetDownloadedInfoPath(path, address);

      std::wstring display;
      LogInfo(L"Download Start. URL is \"%s\"", GetUrlDisplayName(address, path.c_str(), display));
      LogDebug(L"Download URL is \"%s\"", address);

      watch->StartWatch();
      try {
        status = HttpGetToFile(session, address, path, watch, haveCredentials ? userName.c_str() : nullptr,
                               haveCredentials ? password.c_str() : nullptr, options, &verdict);
      } catch (...) {
        watch->StopWatch();
        throw;
      }
      watch->StopWatch();
      proxyLine = ProxyLogLine(session);
      proxyNote = session.proxyNote;
    } catch (const CInternetException& e) {
      proxyLine = ProxyLogLine(session);
      proxyNote = session.proxyNote;
      logProxy();
      LogError(L"InternetException is detected. errorID is 0x%08x(%d)", e.m_dwError, e.m_dwError);
      // The host and libcurl's words for it: a refused connection, a name
      // that does not resolve and an untrusted certificate read alike above.
      const std::wstring cause = TransferCause(address, e.what());
      LogError(L"[Download]%s", cause);
      if (owner) owner->onCause(cause);
      LogBanner(endBanner);
      LogBlank();
      SetLastErrorCode(static_cast<int>(e.m_dwError));
      return HTTP_RESULT_INTERNET_EXCEPTION;
    } catch (const CFileException& e) {
      LogError(L"FileException is detected. errorID is 0x%08x", e.m_lOsError);
      LogBanner(endBanner);
      LogBlank();
      if (isFile) SetLastErrorCode(e.m_lOsError);
      return HTTP_RESULT_FILE_EXCEPTION;
    } catch (...) {
      LogError(L"Unknown Error is detected.");
      LogBanner(endBanner);
      LogBlank();
      return HTTP_RESULT_UNKNOWN_EXCEPTION;
    }

    SetLastHttpStatus(status);
    LogInfo(L"Download End. Response is...");
    if (CKOVALogger* log = Logger()) log->WriteHttpResponse(session.responseHeaders.c_str());
    LogBlank();

    if (status == 407) {
      if (attempt == 1 && session.proxyAuthentication.find(L"Negotiate") != std::wstring::npos)
        LogInfo(L"[Download]The proxy did not accept a Kerberos ticket of this user (none, or expired); the proxy "
                L"account is used.");
      if (attempt == kMaxAttempts) logProxy();
      LogInfo(L"Proxy Auth Failed. Retry...");
      LogBlank();
      needCredentials = 1;
      result = HTTP_RESULT_PROXY_AUTH_FAILED;
      continue;
    }
    logProxy();
    if (Is2xx(status)) {
      LogInfo(L"Download is succeeded.");
      LogBanner(endBanner);
      LogBlank();
      *localPath = path;
      result = verdict != 0 ? verdict : HTTP_RESULT_SUCCESS;
      break;
    }
    LogError(L"Download is  Failed.");
    LogBanner(endBanner);
    if (isFile) LogBlank();
    return HTTP_RESULT_BAD_STATUS;
  }
  return result;
}

int DownloadFile(CHttpAccessor* accessor, const wchar_t* address, std::wstring* localPath, CWorkerObserver* owner,
                 CDownloadProgress* progress, ULONGLONG declaredSize) {
  if (!accessor) return HTTP_RESULT_MISSING_ARGUMENT;
  if (declaredSize == 0) return accessor->DownloadFile(address, localPath, owner, progress);
  CDownloadOptions options;
  options.maxBytes = declaredSize;
  return accessor->DownloadFile(address, localPath, owner, progress, options);
}

namespace {
void LogNotSignedByVendor(const wchar_t* address, const std::wstring& localPath) {
  if (!Logger()) return;
  LogError(L"アップデートファイルの署名が不正です。 取得元：%s、ダウンロードしたファイル：%s",
           GetDownloadHostAddresses(address), localPath);
}

std::wstring ReplaceExtension(const std::wstring& path, const wchar_t* extension) {
  std::size_t slash = path.rfind(L'/');
  std::size_t dot = path.rfind(L'.');
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return path + extension;
  return path.substr(0, dot) + extension;
}

// The vendor's signature on the downloaded body, checked on the open file.
int VerifyVendorSignature(const platform::CFileHandle& file) {
  return IsSignedByVendor(file, GetExpectedPublisherName()) ? HTTP_RESULT_SUCCESS : HTTP_RESULT_NOT_SIGNED_BY_VENDOR;
}
}  // namespace

int DownloadUpdateInfoCab(CHttpAccessor* accessor, const wchar_t* address, CWorkerObserver* owner, std::wstring* tblPath,
                          CDownloadProgress* progress, std::wstring* keptCabinet) {
  if (!accessor || !address || !*address || !tblPath) return HTTP_RESULT_MISSING_ARGUMENT;
  std::wstring cabinet;
  // The cabinet is checked and expanded from one sealed copy of the body.
  std::unique_ptr<platform::CSealedCopy> file;
  CDownloadOptions options;
  options.verify = [&file](const platform::CFileHandle& body) {
    auto copy = std::make_unique<platform::CSealedCopy>();
    if (copy->CopyFrom(body) != ERROR_SUCCESS) return static_cast<int>(HTTP_RESULT_FILE_EXCEPTION);
    const int verdict = VerifyVendorSignature(*copy);
    if (verdict == HTTP_RESULT_SUCCESS) file = std::move(copy);
    return verdict;
  };
  int rc = accessor->DownloadInfo(address, &cabinet, owner, progress, options);
  if (rc == HTTP_RESULT_NOT_SIGNED_BY_VENDOR) LogNotSignedByVendor(address, cabinet);
  if (rc != 0) return rc;

  const std::wstring tbl = ReplaceExtension(cabinet, L".tbl");
  // A table left from an earlier run must not pass for the one this
  // cabinet carries.
  platform::DeleteFileW(tbl);
  // Expanded from the very copy whose signature was checked.
  LONG expanded = file ? platform::ExpandCabinet(*file, 0, file->Size(), platform::FolderOf(cabinet), nullptr,
                                                 GetExpansionLimits(ExpansionKind::UpdateInfo))
                       : static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  file.reset();
  if (expanded != ERROR_SUCCESS || !platform::FileExists(tbl)) return HTTP_RESULT_FILE_EXCEPTION;
  if (keptCabinet) {
    *keptCabinet = cabinet;
  } else {
    platform::DeleteFileW(cabinet);
  }
  *tblPath = tbl;
  return HTTP_RESULT_SUCCESS;
}

int DownloadSignedFile(CHttpAccessor* accessor, const wchar_t* address, std::wstring* localPath, CWorkerObserver* owner,
                       CDownloadProgress* progress, ULONGLONG declaredSize) {
  if (!accessor) return HTTP_RESULT_MISSING_ARGUMENT;
  CDownloadOptions options;
  options.maxBytes = declaredSize;
  options.verify = VerifyVendorSignature;
  int rc = accessor->DownloadFile(address, localPath, owner, progress, options);
  if (rc == HTTP_RESULT_NOT_SIGNED_BY_VENDOR && localPath) LogNotSignedByVendor(address, *localPath);
  return rc;
}
