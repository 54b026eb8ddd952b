// CProxyAuthManager: the proxy account of the tool (user name, password and
// the remember-password flag), kept in memory for the life of the program and
// stored encrypted below HKEY_CURRENT_USER\SOFTWARE\Corvane\TavrinOnlineUpdateNR\Manager\Proxy.
//
// The manager has no widgets. Asking the user is ShowAccountDialog, which puts
// the question to the asking worker's observer: the tool's windows answer it
// with the proxy account dialog, the command line on the terminal; tests
// supply their own answer.
//
// Result codes: 0 success, 2 missing argument, 29 dialog cancelled (or another
// account dialog already open). Cryptographic failures of the stored values
// throw CCryptLibException / CFileException from the Read*/Write*/Load/Save
// operations; callers at the credential boundary catch them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win32.h"

class CWorkerObserver;

class CProxyAuthManager {
 public:
  CProxyAuthManager();
  virtual ~CProxyAuthManager();

  // Asks the user for the account through owner. The three values are
  // pre-filled and are replaced on OK. 0 after OK, 29 when cancelled or
  // nobody can be asked, 34 when the owner gave up the question, 2 when an
  // argument is missing.
  virtual int ShowAccountDialog(CWorkerObserver* owner, std::wstring* userName, std::wstring* password,
                                int* rememberPassword);
  // "SOFTWARE\Corvane\TavrinOnlineUpdateNR\Manager\Proxy" (below HKEY_CURRENT_USER).
  virtual void GetRegistryKeyPath(std::wstring& out);
  virtual std::wstring GetUserNameValueName();     // "UserName"
  virtual std::wstring GetPasswordValueName();     // "Password"
  virtual std::wstring GetUseRegistryValueName();  // "UseRegistry"

  virtual int HasAccount();
  virtual void SetUserName(const std::wstring& text);
  virtual void GetUserName(std::wstring& out);
  virtual void SetPassword(const std::wstring& text);
  virtual void GetPassword(std::wstring& out);
  // Account from memory or the registry; asks when either part is empty and ask != 0.
  virtual int GetAccount(CWorkerObserver* owner, std::wstring* userName, std::wstring* password, int ask);
  // Always asks (pre-filled), keeps and saves the answer.
  virtual int AskAccount(CWorkerObserver* owner, std::wstring* userName, std::wstring* password);
  // Empties the account in memory and deletes the whole proxy key.
  virtual int ClearAccount();
  virtual void SetRememberPassword(int flag);
  virtual int GetRememberPassword();
  virtual int WriteUserName(const std::wstring& text);
  virtual int ReadUserName(std::wstring& out);
  virtual int WritePassword(const std::wstring& text);
  virtual int ReadPassword(std::wstring& out);
  virtual int WriteUseRegistry(int flag);   // 0 or 1
  virtual int ReadUseRegistry(int* flag);   // 0 or 1 (1: missing or not REG_DWORD)
  virtual int LoadIfEmpty();
  virtual int Save();
  virtual int Load();

 private:
  int WriteStoredText(const std::wstring& valueName, const std::wstring& text);
  int ReadStoredText(const std::wstring& valueName, std::wstring& out);

  std::wstring m_userName;
  std::wstring m_password;
  int m_rememberPassword = 0;
};

// The encrypted registry values: a 4-byte algorithm flag and the CBC
// ciphertext of the UTF-16LE text with its terminating zero.
namespace proxy_credentials {

// Where the current user's identifier string comes from: by default
// platform::CurrentUserSid() ("S-1-22-1-<uid>"). Tests put another source in
// place to act as another account; an empty function restores the default.
// Returns the source that was in place.
using UserSidSource = std::function<std::wstring()>;
UserSidSource SetUserSidSource(UserSidSource source);

// The pass phrase of the current user (built at run time, never stored).
// Throws CCryptLibException when the user's identifier is unavailable.
std::wstring BuildPassPhrase();
// The same for a given user identifier string (for tests and tools).
std::wstring BuildPassPhraseFor(const std::wstring& userSid);
// Wide -> ANSI code page -> Base64 -> reversed.
std::wstring EncodePiece(const std::wstring& text);

// The two fixed pieces; settings with built-in values (see README "Settings").
std::wstring ApplicationIdentifier();
std::wstring ApplicationVersionPiece();

// Encrypts/decrypts a text into/from the stored blob with the pass phrase of
// the current user. Throw CCryptLibException, or CFileException (end of file)
// for a blob shorter than 4 bytes.
std::vector<BYTE> EncryptText(const std::wstring& text);
std::wstring DecryptText(const std::vector<BYTE>& blob);

// Registry forms: REG_BINARY values below HKEY_CURRENT_USER. Registry failures
// throw CFileException (generic cause).
void WriteEncryptedString(const std::wstring& text, const std::wstring& keyPath,
                          const std::wstring& valueName);
std::wstring ReadEncryptedString(const std::wstring& keyPath, const std::wstring& valueName);

}  // namespace proxy_credentials
