// The tool's downloads: one address into one local file, with a
// connectivity check, up to four attempts for proxy authentication, the
// download log and the result codes below; and the two verified downloads
// (update-information cabinet, signed file).
//
// A failed transfer never leaves a file behind: the body is received into a
// temp file in the target folder (its descriptor kept from the exclusive
// create to the rename) that is renamed to the local path only when the
// whole body (as many bytes as "Content-Length" announced) has arrived and
// passed the download's check. On every failure of a transfer or the check
// the temp file and the local path are deleted.
//
// Resume: when the connection breaks off (or stalls) in the body of a file
// whose server answered with "Accept-Ranges: bytes" and a Content-Length,
// the rest is asked for with "Range: bytes=N-" (up to five times per
// download, each after some progress). A 206 whose Content-Range is exactly
// the rest is appended; a 200 (a server that ignores the range) starts the
// file over. The check runs on the whole file as before.
//
// Size limit: a body larger than the size the caller gives (the size the
// update information declares for a module), or without one larger than the
// setting for its kind (platform/http_client.h: MaxBodySize for files,
// MaxInfoBodySize for update information), ends the transfer with result 6.
//
// Everything runs on the calling thread; the only object shared with other
// threads is the CDownloadProgress (its Cancel aborts the transfer, result 6).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/base/result_codes.h"
#include "platform/http_client.h"
#include "platform/win32.h"

class CWorkerObserver;

// The watch of a download that its caller does not watch itself.
inline constexpr DWORD kDownloadWatchTimeoutMs = 30000;

class CDownloadProgress;
namespace platform {
class CFileHandle;
}

// What one download asks beyond the transfer.
struct CDownloadOptions {
  // The most bytes the body may have; 0: the setting for the kind.
  ULONGLONG maxBytes = 0;
  // Checks the complete body while it is still under its temp name; a
  // non-zero result ends the download with that result, and the file is
  // removed (it never appears under the local name).
  std::function<int(const platform::CFileHandle&)> verify;
  // Receives the downloaded file, still open: the bytes verify read.
  std::unique_ptr<platform::CFileHandle>* openFile = nullptr;
};

// Result codes of the downloads.
enum : int {
  HTTP_RESULT_SUCCESS = kResultSuccess,
  HTTP_RESULT_MISSING_ARGUMENT = kResultMissingArgument,
  HTTP_RESULT_NOT_CONNECTED = kResultNotConnected,
  HTTP_RESULT_PROXY_AUTH_FAILED = kResultProxyAuthFailed,
  HTTP_RESULT_INTERNET_EXCEPTION = kResultInternetError,
  HTTP_RESULT_BAD_STATUS = kResultHttpStatus,
  HTTP_RESULT_FILE_EXCEPTION = kResultFileError,
  HTTP_RESULT_UNKNOWN_EXCEPTION = kResultUnknownError,
  HTTP_RESULT_NOT_SIGNED_BY_VENDOR = kResultNotSignedByVendor,
};

// The session of one transfer attempt: the raw header text of its response
// is kept for the log.
class CDownloadSession : public platform::CInternetSession {
 public:
  static constexpr const wchar_t* kAgentName = L"TavrinOnlineUpdateNrManager";
  CDownloadSession();
  std::wstring responseHeaders;
  // The proxy of the attempt's last request, for the log: its address
  // without an account ("none (direct)"), where it came from, the proxy's
  // authentication, and why the system's configuration was not followed.
  std::wstring proxyUsed;
  std::wstring proxySource;
  std::wstring proxyAuthentication;
  std::wstring proxyNote;
};

// The result object of the self-update's inquiry step.
class CInquiryResult {
 public:
  virtual ~CInquiryResult();
  virtual int SetResult(int value);
  virtual int GetResult();
};

class CHttpAccessor {
 public:
  CHttpAccessor();
  virtual ~CHttpAccessor();

  virtual int GetLastHttpStatus();
  virtual int GetLastErrorCode();
  virtual void SetLastErrorCode(int code);
  virtual void SetLastHttpStatus(int status);
  // The proxy account for a retry after 407: the first time (asked == 0) the
  // account in memory or stored (asking only when none is known), later the
  // account dialog. 0, 2 (an output missing), 5 (the account step failed or
  // was cancelled) or 34 (the owner gave up the question: it is stopping the
  // job).
  virtual int GetProxyCredentials(std::wstring* userName, std::wstring* password, CWorkerObserver* owner, int* asked);
  // The file-name part of the address without its extension (empty unless
  // both address and local path are given).
  virtual std::wstring& GetUrlDisplayName(const wchar_t* address, const wchar_t* localPath, std::wstring& out);
  // Downloads address into the per-user "Downloaded Infos" folder.
  virtual int DownloadInfo(const wchar_t* address, std::wstring* localPath, CWorkerObserver* owner,
                           CDownloadProgress* progress);
  int DownloadInfo(const wchar_t* address, std::wstring* localPath, CWorkerObserver* owner, CDownloadProgress* progress,
                   const CDownloadOptions& options);
  // The same into the per-user "Downloaded Files" folder.
  int DownloadFile(const wchar_t* address, std::wstring* localPath, CWorkerObserver* owner, CDownloadProgress* progress,
                   const CDownloadOptions& options = {});

 private:
  enum class Kind { Info, File };
  int Download(Kind kind, const wchar_t* address, std::wstring* localPath, CWorkerObserver* owner,
               CDownloadProgress* progress, const CDownloadOptions& options);

  int m_lastHttpStatus = 0;
  int m_lastErrorCode = 0;
};

// True when the computer is connected to a network (InternetGetConnectedState).
bool IsInternetConnected();

// The one transfer of an attempt: GET address into localPath. Returns the
// HTTP status; the file is written only for 2xx and when options.verify
// passes (else *verifyResult receives its result). Throws CInternetException
// (transfer failures, a bad "Content-Length", a body shorter than announced
// or above options.maxBytes, a cancel) and CFileException (the local file).
int HttpGetToFile(CDownloadSession& session, const std::wstring& address, const std::wstring& localPath,
                  CDownloadProgress* progress, const wchar_t* proxyUserName, const wchar_t* proxyPassword,
                  const CDownloadOptions& options = {}, int* verifyResult = nullptr);

// DownloadFile as a free function, as the callers use it. declaredSize: the
// module's size from the update information (0 when it gives none).
int DownloadFile(CHttpAccessor* accessor, const wchar_t* address, std::wstring* localPath, CWorkerObserver* owner,
                 CDownloadProgress* progress, ULONGLONG declaredSize = 0);

// Downloads an update-information cabinet, checks the vendor's signature
// and expands it next to itself (from the file that was checked, within the
// update-information expansion limits); tblPath receives the ".tbl" it
// carried. 0, 2, a download result, 35 (not signed by the vendor; the
// cabinet is removed), 8 (not expanded; the cabinet stays). progress
// (optional) lets another thread cancel the download. With keptCabinet the
// signed cabinet stays after a success and keptCabinet names it (the
// self-update hands it to the updater, which checks the offer again).
int DownloadUpdateInfoCab(CHttpAccessor* accessor, const wchar_t* address, CWorkerObserver* owner, std::wstring* tblPath,
                          CDownloadProgress* progress = nullptr, std::wstring* keptCabinet = nullptr);

// Downloads any file and checks the vendor's signature before the file takes
// its name. 0, a download result, or 35 (the file is removed; localPath
// still names where it would have been, for the log). declaredSize as for
// DownloadFile.
int DownloadSignedFile(CHttpAccessor* accessor, const wchar_t* address, std::wstring* localPath, CWorkerObserver* owner,
                       CDownloadProgress* progress, ULONGLONG declaredSize = 0);

// The value of "Content-Length" in a raw header block: false when there is
// none; *valid is false when its value is not one unsigned decimal number.
bool FindContentLength(const std::string& rawHeaders, ULONGLONG* value, bool* valid);
// "Content-Range: bytes FIRST-LAST/TOTAL" in a raw header block; false when
// there is none or it is not of that form (FIRST <= LAST < TOTAL).
bool FindContentRange(const std::string& rawHeaders, ULONGLONG* first, ULONGLONG* last, ULONGLONG* total);
// Whether the header name (lower case, with its colon) has value (lower
// case), compared without regard to case.
bool HasHeaderValue(const std::string& rawHeaders, const char* name, const char* value);
