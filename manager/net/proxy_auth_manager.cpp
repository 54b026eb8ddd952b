/*
 * Holds the proxy account in memory, fetches it from the registry or the user on demand, and keeps
 * the stored texts encrypted. GetAccount loads what is stored; if a part is still empty and asking
 * is allowed, AskAccount puts the question to the worker's observer, takes over the answer and
 * saves it. Stored texts pass through the proxy_credentials functions, which build the pass phrase
 * anew on each call from two machine settings and the user's identifier, so a change in one of the
 * three changes the pass phrase. Load and Save handle the UseRegistry flag first, since it decides
 * whether the password is included.
 */
#include "manager/net/proxy_auth_manager.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "common/base/kova_app.h"
#include "common/base/result_codes.h"
#include "common/base/settings.h"
#include "manager/app/worker_observer.h"
#include "platform/codepage.h"
#include "platform/crypt.h"
#include "platform/exceptions.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/strformat.h"

namespace {


// Built-in values of the two fixed pieces of the pass phrase. They are
// settings (machine registry, see README "Settings") so that a site can match
// the values its other installations use; they are never logged.
const wchar_t kBuiltInApplicationIdentifier[] = L"jp.co.corvane.tavrin.onlineupdate.nr";
const wchar_t kBuiltInVersionPiece[] = L"1.0.0.0";
const wchar_t kIdentifierValueName[] = L"CredentialApplicationId";
const wchar_t kVersionValueName[] = L"CredentialVersion";

std::vector<BYTE> ToUtf16Le(const std::wstring& text, bool withZero) {
  std::vector<BYTE> out;
  out.reserve(text.size() * 2 + 2);
  auto push = [&out](std::uint32_t u) {
    out.push_back(static_cast<BYTE>(u & 0xFF));
    out.push_back(static_cast<BYTE>((u >> 8) & 0xFF));
  };
  for (wchar_t c : text) {
    auto v = static_cast<std::uint32_t>(c);
    // A wchar_t wider than 16 bits can hold a code point above 0xFFFF, which needs a surrogate
    // pair. For 0x1F600, v becomes 0xF600, the halves are 0xD83D and 0xDE00, and the bytes come
    // out as 3D D8 00 DE.
    if (v > 0xFFFF) {
      v -= 0x10000;
      push(0xD800 + (v >> 10));
      push(0xDC00 + (v & 0x3FF));
    } else {
      push(v);
    }
  }
  if (withZero) push(0);
  return out;
}

// The text up to the first zero character of UTF-16LE bytes.
std::wstring FromUtf16Le(const std::vector<BYTE>& bytes) {
  std::wstring out;
  // A last odd byte is ignored, because a unit needs both of its bytes.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    std::uint32_t u = bytes[i] | (static_cast<std::uint32_t>(bytes[i + 1]) << 8);
    if (u == 0) break;
    // Joins a surrogate pair again: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A high
    // half without a matching low half falls through and is kept as a single character.
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
      std::uint32_t lo = bytes[i + 2] | (static_cast<std::uint32_t>(bytes[i + 3]) << 8);
      if (lo >= 0xDC00 && lo < 0xE000) {
        out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00)));
        i += 2;
        continue;
      }
    }
    out.push_back(static_cast<wchar_t>(u));
  }
  return out;
}

// An empty setting counts as not set. The result feeds the pass phrase, so after a change of the
// setting, values encrypted before it can no longer be decrypted to their text.
std::wstring MachineSetting(const wchar_t* valueName, const wchar_t* builtIn) {
  std::wstring text = ReadRegistryText(HKEY_LOCAL_MACHINE, kManagerKey, valueName);
  return text.empty() ? std::wstring(builtIn) : text;
}

std::mutex g_sidSourceLock;
proxy_credentials::UserSidSource g_sidSource;

// Copies the source under the lock but calls it after the lock is released, so a source may itself
// call SetUserSidSource without a deadlock.
std::wstring CurrentSid() {
  proxy_credentials::UserSidSource source;
  {
    std::lock_guard<std::mutex> guard(g_sidSourceLock);
    source = g_sidSource;
  }
  return source ? source() : platform::CurrentUserSid();
}

// The error code travels in the exception's m_lOsError; ReadStoredText relies on it being non-zero
// to tell a registry failure from a blob that is too short.
[[noreturn]] void ThrowRegistryFailure(LONG error) {
  throw CFileException(CFileException::genericException, error, "registry access failed");
}

// Deletes a key with all its sub-keys (last to first); a missing key is no error.
LONG DeleteKeyTree(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS, &key);
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::wstring> subKeys;
  // The names are collected before anything is deleted, because deleting during the enumeration
  // would shift the indexes and skip keys. Both name and chars are set up anew in each round, as
  // the call replaces the buffer size with the length of the name.
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD chars = 256;
    if (RegEnumKeyExW(key, i, name, &chars) != ERROR_SUCCESS) break;
    subKeys.emplace_back(name, chars);
  }
  RegCloseKey(key);
  // RegDeleteKeyW refuses a key that still has sub-keys, so the children go first. The first
  // failure ends the work and leaves the rest of the tree in place.
  for (auto it = subKeys.rbegin(); it != subKeys.rend(); ++it) {
    rc = DeleteKeyTree(root, path + L"\\" + *it);
    if (rc != ERROR_SUCCESS) return rc;
  }
  rc = RegDeleteKeyW(root, path.c_str());
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return ERROR_SUCCESS;
  return rc;
}

}  // namespace

namespace proxy_credentials {

std::wstring ApplicationIdentifier() { return MachineSetting(kIdentifierValueName, kBuiltInApplicationIdentifier); }
std::wstring ApplicationVersionPiece() { return MachineSetting(kVersionValueName, kBuiltInVersionPiece); }

// For example "1.0" becomes "MS4w" in Base64 and "w4SM" after the reversal.
std::wstring EncodePiece(const std::wstring& text) {
  std::string ansi = platform::WideToAnsi(text);
  std::string b64 = platform::Base64Encode(ansi.data(), ansi.size());
  std::reverse(b64.begin(), b64.end());
  return std::wstring(b64.begin(), b64.end());  // Base64 is ASCII
}

// Nests the encoded pieces like tags, <a><b>c</b></a>, and encodes the whole once more. The text
// has to come out identical on writing and reading, so a change to the order, the brackets or the
// encoding makes every value stored so far unreadable. An empty identifier is refused, since it
// would give the same pass phrase for each user without one.
std::wstring BuildPassPhraseFor(const std::wstring& userSid) {
  if (userSid.empty()) throw CCryptLibException("user identifier not available");
  const std::wstring a = EncodePiece(ApplicationIdentifier());
  const std::wstring b = EncodePiece(ApplicationVersionPiece());
  const std::wstring c = EncodePiece(userSid);
  return EncodePiece(L"<" + a + L"><" + b + L">" + c + L"</" + b + L"></" + a + L">");
}

// After the swap the parameter holds the former source, which the caller can pass in again later
// to restore it.
UserSidSource SetUserSidSource(UserSidSource source) {
  std::lock_guard<std::mutex> guard(g_sidSourceLock);
  std::swap(g_sidSource, source);
  return source;
}

std::wstring BuildPassPhrase() { return BuildPassPhraseFor(CurrentSid()); }

// The terminating zero is encrypted along with the text; FromUtf16Le stops at it when the text is
// read back.
std::vector<BYTE> EncryptText(const std::wstring& text) {
  return platform::EncryptStream(ToUtf16Le(text, true), BuildPassPhrase());
}

std::wstring DecryptText(const std::vector<BYTE>& blob) {
  // The system error is 0 here on purpose: ReadStoredText passes such an exception on instead of
  // reading the value as empty.
  if (blob.size() < 4) throw CFileException(CFileException::genericException, 0, "end of file");
  return FromUtf16Le(platform::DecryptStream(blob, BuildPassPhrase()));
}

void WriteEncryptedString(const std::wstring& text, const std::wstring& keyPath, const std::wstring& valueName) {
  // Encrypting comes before the key is opened, so a failure there leaves the registry untouched
  // and no handle open.
  const std::vector<BYTE> blob = EncryptText(text);
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), KEY_ALL_ACCESS, &key);
  if (rc != ERROR_SUCCESS) ThrowRegistryFailure(rc);
  rc = RegSetValueExW(key, valueName.c_str(), REG_BINARY, blob.data(), static_cast<DWORD>(blob.size()));
  if (rc != ERROR_SUCCESS) {
    // A failed write also removes the value, so neither a partial nor an earlier text stays under
    // this name. rc keeps the error of the write for the exception.
    RegDeleteValueW(key, valueName.c_str());
    RegCloseKey(key);
    ThrowRegistryFailure(rc);
  }
  RegCloseKey(key);
}

std::wstring ReadEncryptedString(const std::wstring& keyPath, const std::wstring& valueName) {
  platform::RegValue value;
  LONG rc = platform::RegReadValue(HKEY_CURRENT_USER, keyPath, valueName, &value);
  if (rc != ERROR_SUCCESS) ThrowRegistryFailure(rc);
  // A value of another type is reported with a non-zero error, so ReadStoredText treats it like a
  // missing one.
  if (value.type != REG_BINARY) ThrowRegistryFailure(ERROR_INVALID_DATA);
  return DecryptText(value.data);
}

}  // namespace proxy_credentials

CProxyAuthManager::CProxyAuthManager() = default;
CProxyAuthManager::~CProxyAuthManager() = default;

void CProxyAuthManager::GetRegistryKeyPath(std::wstring& out) {
  out = platform::Format(L"%s\\%s", kManagerKey, kProxyKeyName);
}
std::wstring CProxyAuthManager::GetUserNameValueName() { return L"UserName"; }
std::wstring CProxyAuthManager::GetPasswordValueName() { return L"Password"; }
std::wstring CProxyAuthManager::GetUseRegistryValueName() { return L"UseRegistry"; }

// Looks in memory first and then at both stored texts. The UseRegistry flag is not consulted, so a
// stored password counts even when the flag is 0.
int CProxyAuthManager::HasAccount() {
  if (!m_userName.empty() || !m_password.empty()) return 1;
  std::wstring text;
  try {
    if (ReadUserName(text) == 0 && !text.empty()) return 1;
  } catch (const std::exception&) {
    return 1;  // a stored value that cannot be read is still stored information to erase
  }
  try {
    if (ReadPassword(text) == 0 && !text.empty()) return 1;
  } catch (const std::exception&) {
    return 1;
  }
  return 0;
}

void CProxyAuthManager::SetUserName(const std::wstring& text) { m_userName = text; }
void CProxyAuthManager::GetUserName(std::wstring& out) { out = m_userName; }
void CProxyAuthManager::SetPassword(const std::wstring& text) { m_password = text; }
void CProxyAuthManager::GetPassword(std::wstring& out) { out = m_password; }
void CProxyAuthManager::SetRememberPassword(int flag) { m_rememberPassword = flag; }
int CProxyAuthManager::GetRememberPassword() { return m_rememberPassword; }

int CProxyAuthManager::ShowAccountDialog(CWorkerObserver* owner, std::wstring* userName, std::wstring* password,
                                         int* rememberPassword) {
  if (!userName || !password || !rememberPassword) return kResultMissingArgument;
  if (!owner) return kResultDialogCancelled;
  return owner->askProxyAccount(userName, password, rememberPassword);
}

// With ask == 0 the result is 0 even if a part is empty, so the caller has to check the texts. A
// name that was stored without its password still leads to the question when ask is set. The
// output arguments are written only on success.
int CProxyAuthManager::GetAccount(CWorkerObserver* owner, std::wstring* userName, std::wstring* password, int ask) {
  if (!userName || !password) return kResultMissingArgument;
  try {
    LoadIfEmpty();
  } catch (const std::exception&) {
    // A stored account that cannot be decrypted (another user's profile, a
    // damaged value) is treated as no stored account: the user is asked.
    LogWarn(L"[CProxyAuthManager::GetAccount]The stored proxy account cannot be read.");
  }
  std::wstring user = m_userName;
  std::wstring pass = m_password;
  if ((user.empty() || pass.empty()) && ask) {
    int rc = AskAccount(owner, &user, &pass);
    if (rc != 0) return rc;
  }
  *userName = user;
  *password = pass;
  return 0;
}

int CProxyAuthManager::AskAccount(CWorkerObserver* owner, std::wstring* userName, std::wstring* password) {
  if (!userName || !password) return kResultMissingArgument;
  try {
    LoadIfEmpty();
  } catch (const std::exception&) {
    LogWarn(L"[CProxyAuthManager::AskAccount]The stored proxy account cannot be read.");
  }
  // The dialog works on copies, so a cancelled question changes neither the members nor the
  // caller's texts.
  std::wstring user = m_userName;
  std::wstring pass = m_password;
  int remember = m_rememberPassword;
  int rc = ShowAccountDialog(owner, &user, &pass, &remember);
  if (rc != 0) return rc;
  // The members have to be set before Save, which writes from them.
  m_userName = user;
  m_password = pass;
  m_rememberPassword = remember;
  try {
    Save();  // the account stays usable in memory when this fails
  } catch (const std::exception&) {
    LogWarn(L"[CProxyAuthManager::AskAccount]The proxy account cannot be stored.");
  }
  *userName = user;
  *password = pass;
  return 0;
}

// Memory is emptied along with the key, because HasAccount looks there first and a later Save
// would write the old account back.
int CProxyAuthManager::ClearAccount() {
  m_userName.clear();
  m_password.clear();
  m_rememberPassword = 0;
  std::wstring path;
  GetRegistryKeyPath(path);
  DeleteKeyTree(HKEY_CURRENT_USER, path);
  return 0;
}

int CProxyAuthManager::WriteStoredText(const std::wstring& valueName, const std::wstring& text) {
  std::wstring path;
  GetRegistryKeyPath(path);
  proxy_credentials::WriteEncryptedString(text, path, valueName);
  return 0;
}

// Returns 0 also when nothing is stored; callers tell that case by the empty text.
int CProxyAuthManager::ReadStoredText(const std::wstring& valueName, std::wstring& out) {
  std::wstring path;
  GetRegistryKeyPath(path);
  out.clear();
  try {
    out = proxy_credentials::ReadEncryptedString(path, valueName);
  } catch (const CFileException& e) {
    // A registry failure (missing key or value, wrong type) reads as empty;
    // a blob shorter than its flag (end of file, no system error) is thrown on.
    if (e.m_lOsError == 0) throw;
    out.clear();
  }
  return 0;
}

int CProxyAuthManager::WriteUserName(const std::wstring& text) { return WriteStoredText(GetUserNameValueName(), text); }
int CProxyAuthManager::WritePassword(const std::wstring& text) { return WriteStoredText(GetPasswordValueName(), text); }
int CProxyAuthManager::ReadUserName(std::wstring& out) { return ReadStoredText(GetUserNameValueName(), out); }
int CProxyAuthManager::ReadPassword(std::wstring& out) { return ReadStoredText(GetPasswordValueName(), out); }

// The bytes are laid out from lowest to highest whatever the byte order of the machine: 1 is
// stored as 01 00 00 00. Unlike the text values, a registry failure here gives 1 and no exception.
int CProxyAuthManager::WriteUseRegistry(int flag) {
  std::wstring path;
  GetRegistryKeyPath(path);
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 1;
  DWORD value = static_cast<DWORD>(flag);
  BYTE data[4] = {static_cast<BYTE>(value & 0xFF), static_cast<BYTE>((value >> 8) & 0xFF),
                  static_cast<BYTE>((value >> 16) & 0xFF), static_cast<BYTE>((value >> 24) & 0xFF)};
  LONG rc = RegSetValueExW(key, GetUseRegistryValueName().c_str(), REG_DWORD, data, 4);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? 0 : 1;
}

// Puts the four bytes together in the same order, lowest first. The top byte is widened to DWORD
// before the shift, since shifting it by 24 as an int could reach the sign bit. On failure *flag
// is left as it was.
int CProxyAuthManager::ReadUseRegistry(int* flag) {
  if (!flag) return 1;
  std::wstring path;
  GetRegistryKeyPath(path);
  platform::RegValue value;
  if (platform::RegReadValue(HKEY_CURRENT_USER, path, GetUseRegistryValueName(), &value) != ERROR_SUCCESS) return 1;
  if (value.type != REG_DWORD || value.data.size() != 4) return 1;
  *flag = static_cast<int>(value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                           (static_cast<DWORD>(value.data[3]) << 24));
  return 0;
}

// Only the user name decides: once there is one in memory, the registry is not read and cannot
// replace it. After a failed load the name is still empty, so the next call tries again.
int CProxyAuthManager::LoadIfEmpty() {
  if (!m_userName.empty()) return 0;
  return Load();
}

// Without a readable flag nothing is loaded and the members stay as they are. With flag 0 only the
// name is taken and m_password is not touched. A text that cannot be decrypted throws out of here
// after m_rememberPassword has already been set.
int CProxyAuthManager::Load() {
  int flag = 0;
  if (ReadUseRegistry(&flag) != 0) return 1;
  m_rememberPassword = flag;
  std::wstring text;
  ReadUserName(text);
  m_userName = text;
  if (flag == 0) return 0;
  ReadPassword(text);
  m_password = text;
  return 0;
}

// The flag is written first because Load gives up without it. The name is stored in either case,
// the password only when it is to be remembered. Failures to write the texts arrive as exceptions,
// which AskAccount catches.
int CProxyAuthManager::Save() {
  if (WriteUseRegistry(m_rememberPassword) != 0) return 1;
  WriteUserName(m_userName);
  if (m_rememberPassword == 0) return 0;
  WritePassword(m_password);
  return 0;
}
