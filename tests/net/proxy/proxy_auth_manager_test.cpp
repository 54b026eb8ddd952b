/*
 * These tests drive a proxy account manager through a scripted dialog and check what it returns
 * and what it leaves in the registry. A reply is pushed before the call that is to consume it, and
 * shown() records what the dialog was given. Account values sit under one per-user key, which the
 * helpers also read and write directly, so a test can plant damaged data or inspect stored bytes
 * without going through the manager. The cipher choice and the source of the user's SID are
 * process-wide switches, so a test that changes one must put it back.
 */
#include "manager/net/proxy_auth_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/codepage.h"
#include "platform/crypt.h"
#include "platform/exceptions.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "support/scripted_proxy_auth.h"
#include "support/test_app.h"
#include "support/test_root.h"

namespace {

using veska_test::ScriptedProxyAuthManager;

const std::wstring kKey = L"SOFTWARE\\Corvane\\TavrinOnlineUpdateNR\\Manager\\Proxy";

// Builds the byte form in which the tests expect text to be stored: low byte first, then a
// two-byte zero. L"ab" gives 61 00 62 00 00 00. Only the low 16 bits of a character survive, so
// pass nothing above U+FFFF.
std::vector<BYTE> Utf16z(const std::wstring& s) {
  std::vector<BYTE> b;
  for (wchar_t c : s) {
    b.push_back(static_cast<BYTE>(c & 0xFF));
    b.push_back(static_cast<BYTE>(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}

// Bytes go in lowest first, so 1 is stored as 01 00 00 00. ASSERT_EQ needs a void function and
// returns only from this helper; the calling test runs on after a failure.
void PutDword(const std::wstring& name, DWORD v) {
  platform::RegValue value{REG_DWORD, {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}};
  ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, kKey, name, value), ERROR_SUCCESS);
}
void PutBinary(const std::wstring& name, const std::vector<BYTE>& data) {
  ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, kKey, name, platform::RegValue{REG_BINARY, data}),
            ERROR_SUCCESS);
}
// Checks presence only: a value of the wrong type still counts.
bool HasValue(const std::wstring& name) {
  platform::RegValue v;
  return platform::RegReadValue(HKEY_CURRENT_USER, kKey, name, &v) == ERROR_SUCCESS;
}
// Tells a deleted key from one that is merely empty, which HasValue cannot do.
bool KeyExists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The account a fresh manager loads from the registry (user name, password).
std::pair<std::wstring, std::wstring> StoredAccount() {
  ScriptedProxyAuthManager m;
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_EQ(m.Load(), 0);
  std::wstring u, p;
  m.GetUserName(u);
  m.GetPassword(p);
  return {u, p};
}

class ProxyAuthTest : public ::testing::Test {
 protected:
  // The loops over both ciphers end with AES switched off; without this reset the next test would
  // start with Triple DES.
  void TearDown() override { platform::SetAesAvailable(true); }
  veska_test::TestRoot root_;
};

TEST_F(ProxyAuthTest, PassPhraseIsBuiltFromEncodedPieces) {
  EXPECT_EQ(proxy_credentials::EncodePiece(L"abc"), L"jJWY");  // reverse of "YWJj"
  EXPECT_EQ(proxy_credentials::EncodePiece(L""), L"");
  EXPECT_EQ(proxy_credentials::ApplicationIdentifier().size(), 36u);
  EXPECT_EQ(proxy_credentials::ApplicationVersionPiece().size(), 7u);
  const std::wstring sid = L"S-1-22-1-1000";
  const auto e = proxy_credentials::EncodePiece;
  const std::wstring a = e(proxy_credentials::ApplicationIdentifier());
  const std::wstring b = e(proxy_credentials::ApplicationVersionPiece());
  // Each piece is encoded, nested like tags, and the result encoded again. At one byte per
  // character, 36 characters encode to 48, 7 to 12 and this 13-character SID to 20; with the
  // brackets that makes 150, and the outer encoding gives 200.
  EXPECT_EQ(proxy_credentials::BuildPassPhraseFor(sid),
            e(L"<" + a + L"><" + b + L">" + e(sid) + L"</" + b + L"></" + a + L">"));
  EXPECT_NE(proxy_credentials::BuildPassPhraseFor(sid), proxy_credentials::BuildPassPhraseFor(L"S-1-22-1-1001"));
  EXPECT_EQ(proxy_credentials::BuildPassPhrase(), proxy_credentials::BuildPassPhraseFor(platform::CurrentUserSid()));
  // Without a SID the phrase would hold nothing that differs between users, so an exception is
  // expected instead.
  EXPECT_THROW(proxy_credentials::BuildPassPhraseFor(L""), CCryptLibException);
}

TEST_F(ProxyAuthTest, FixedPiecesAreMachineSettings) {
  // Must be taken before the writes below, as it is the phrase made from the default pieces.
  const std::wstring before = proxy_credentials::BuildPassPhrase();
  const std::wstring managerKey = L"SOFTWARE\\Corvane\\TavrinOnlineUpdateNR\\Manager";
  ASSERT_EQ(platform::RegWriteValue(HKEY_LOCAL_MACHINE, managerKey, L"CredentialApplicationId",
                                    platform::RegValue{REG_SZ, Utf16z(L"org.example.another.application.idx")}),
            ERROR_SUCCESS);
  // The new value shows up with no reload step and has 35 characters, so the default's length of
  // 36 is not a requirement.
  EXPECT_EQ(proxy_credentials::ApplicationIdentifier(), L"org.example.another.application.idx");
  EXPECT_NE(proxy_credentials::BuildPassPhrase(), before);
  ASSERT_EQ(platform::RegWriteValue(HKEY_LOCAL_MACHINE, managerKey, L"CredentialVersion",
                                    platform::RegValue{REG_SZ, Utf16z(L"9.8.7.6")}),
            ERROR_SUCCESS);
  EXPECT_EQ(proxy_credentials::ApplicationVersionPiece(), L"9.8.7.6");
}

TEST_F(ProxyAuthTest, AskedAccountIsStoredEncryptedAndReadBack) {
  for (bool aes : {true, false}) {
    SCOPED_TRACE(aes);
    platform::SetAesAvailable(aes);
    {
      ScriptedProxyAuthManager m;
      // The fields are the dialog's result code (0 accepts), the user name, the password and the
      // remember box. The password mixes Latin and Japanese characters so that a narrowing
      // conversion would show.
      m.Push({0, L"taro", L"p\u00e4ss\u30d1\u30b9", 1});
      std::wstring user, pass;
      ASSERT_EQ(m.GetAccount(0, &user, &pass, 1), 0);
      EXPECT_EQ(user, L"taro");
      EXPECT_EQ(pass, L"p\u00e4ss\u30d1\u30b9");
      ASSERT_EQ(m.shown().size(), 1u);
      EXPECT_EQ(m.shown()[0].userName, L"");
    }
    // Read straight from the registry, because a round trip through the manager alone would also
    // succeed with unencrypted storage.
    platform::RegValue stored;
    ASSERT_EQ(platform::RegReadValue(HKEY_CURRENT_USER, kKey, L"Password", &stored), ERROR_SUCCESS);
    EXPECT_EQ(stored.type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(stored.data[0], aes ? 1 : 0);
    // The blob is the documented format of the UTF-16LE text with its zero.
    EXPECT_EQ(platform::DecryptStream(stored.data, proxy_credentials::BuildPassPhrase()),
              Utf16z(L"p\u00e4ss\u30d1\u30b9"));
    platform::RegValue flag;
    ASSERT_EQ(platform::RegReadValue(HKEY_CURRENT_USER, kKey, L"UseRegistry", &flag), ERROR_SUCCESS);
    EXPECT_EQ(flag.type, static_cast<DWORD>(REG_DWORD));

    // A second run of the program reads it without asking.
    ScriptedProxyAuthManager again;
    std::wstring user, pass;
    ASSERT_EQ(again.GetAccount(0, &user, &pass, 1), 0);
    EXPECT_EQ(user, L"taro");
    EXPECT_EQ(pass, L"p\u00e4ss\u30d1\u30b9");
    EXPECT_TRUE(again.shown().empty());
    EXPECT_EQ(again.GetRememberPassword(), 1);
    // Clears the account so that the Triple DES pass starts with an empty store; otherwise its
    // GetAccount would find this one and never show the dialog.
    again.ClearAccount();
  }
}

TEST_F(ProxyAuthTest, UnrememberedPasswordIsNotLoadedAndTheDialogAsksForIt) {
  {
    ScriptedProxyAuthManager m;
    m.Push({0, L"hanako", L"first", 1});
    std::wstring u, p;
    ASSERT_EQ(m.AskAccount(0, &u, &p), 0);
    m.Push({0, L"hanako", L"second", 0});  // box unchecked later
    ASSERT_EQ(m.AskAccount(0, &u, &p), 0);
    EXPECT_EQ(p, L"second");
  }
  EXPECT_TRUE(HasValue(L"Password"));  // the old value stays stored but unused
  ScriptedProxyAuthManager m;
  // Load still reports success when only the user name is usable; the missing password comes back
  // empty.
  EXPECT_EQ(m.Load(), 0);
  std::wstring u, p;
  m.GetUserName(u);
  m.GetPassword(p);
  EXPECT_EQ(u, L"hanako");
  EXPECT_EQ(p, L"");
  // 29 is the scripted cancel code, and GetAccount must hand it back unchanged. The dialog appears
  // because the password is empty, prefilled with the name that is known.
  m.Push({29, L"", L"", 0});
  EXPECT_EQ(m.GetAccount(0, &u, &p, 1), 29);
  ASSERT_EQ(m.shown().size(), 1u);
  EXPECT_EQ(m.shown()[0].userName, L"hanako");
  EXPECT_EQ(m.shown()[0].password, L"");
  EXPECT_EQ(m.shown()[0].remember, 0);
  // Without asking, the half account is handed out as it is.
  EXPECT_EQ(m.GetAccount(0, &u, &p, 0), 0);
  EXPECT_EQ(u, L"hanako");
}

TEST_F(ProxyAuthTest, WithoutUseRegistryNothingIsLoaded) {
  ScriptedProxyAuthManager writer;
  // Writes the name alone, without the UseRegistry value that Load depends on.
  writer.WriteUserName(L"someone");
  ScriptedProxyAuthManager m;
  EXPECT_EQ(m.Load(), 1);
  std::wstring u;
  m.GetUserName(u);
  EXPECT_EQ(u, L"");
  // A UseRegistry of the wrong type counts as missing.
  PutBinary(L"UseRegistry", {1, 0, 0, 0});
  EXPECT_EQ(m.Load(), 1);
  EXPECT_EQ(m.HasAccount(), 1);  // but the stored user name is there to be erased
}

TEST_F(ProxyAuthTest, DamagedOrForeignBlobs) {
  ScriptedProxyAuthManager m;
  // Lets Load go on to the account values, so that GetAccount below really meets the broken ones.
  PutDword(L"UseRegistry", 1);
  // An empty REG_BINARY value is a blob shorter than its flag.
  PutBinary(L"UserName", {});
  std::wstring text;
  EXPECT_THROW(m.ReadUserName(text), CFileException);
  // A blob of another user cannot be decrypted here.
  const auto foreign = platform::EncryptStream(Utf16z(L"intruder"), proxy_credentials::BuildPassPhraseFor(L"S-1-22-1-4242"));
  PutBinary(L"UserName", foreign);
  EXPECT_THROW(m.ReadUserName(text), CCryptLibException);
  // A value of the wrong type reads as empty.
  platform::RegWriteValue(HKEY_CURRENT_USER, kKey, L"Password", platform::RegValue{REG_SZ, Utf16z(L"plain")});
  EXPECT_EQ(m.ReadPassword(text), 0);
  EXPECT_EQ(text, L"");
  // At the account boundary the broken value does not end the program: the user is asked.
  m.Push({0, L"new", L"pw", 1});
  std::wstring u, p;
  EXPECT_EQ(m.GetAccount(0, &u, &p, 1), 0);
  EXPECT_EQ(u, L"new");
  // A fresh manager proves that the reply replaced both broken values in the registry and not just
  // in memory.
  ScriptedProxyAuthManager fresh;
  ASSERT_EQ(fresh.Load(), 0);
  fresh.GetUserName(u);
  EXPECT_EQ(u, L"new");
}

// Acts as another account for the life of the object.
class ScopedUserSid {
 public:
  // The lambda holds its own copy of the SID, and the setter returns the source it replaces.
  // Objects that overlap must be destroyed in reverse order, or an outdated source is put back.
  explicit ScopedUserSid(std::wstring sid)
      : previous_(proxy_credentials::SetUserSidSource([sid] { return sid; })) {}
  ~ScopedUserSid() { proxy_credentials::SetUserSidSource(previous_); }

 private:
  proxy_credentials::UserSidSource previous_;
};

// A stored account is readable under the account that wrote it only. The
// pairs are ones whose identifiers differ only in the second half of the pass
// phrase (uid >= 1000) or in its length.
TEST_F(ProxyAuthTest, StoredAccountIsReadableOnlyUnderTheSameUser) {
  // Each pair is the writer's uid, then the reader's.
  const std::pair<unsigned, unsigned> pairs[] = {{1000, 4242}, {7, 100000}, {0, 1000}, {4242, 1000}};
  for (bool aes : {true, false}) {
    platform::SetAesAvailable(aes);
    for (const auto& [writer, reader] : pairs) {
      SCOPED_TRACE(std::to_string(writer) + " -> " + std::to_string(reader) + (aes ? " AES" : " 3DES"));
      const std::wstring writerSid = L"S-1-22-1-" + std::to_wstring(writer);
      const std::wstring readerSid = L"S-1-22-1-" + std::to_wstring(reader);
      {
        ScopedUserSid as(writerSid);
        ScriptedProxyAuthManager m;
        m.Push({0, L"alice", L"secret-of-" + writerSid, 1});
        std::wstring u, p;
        ASSERT_EQ(m.AskAccount(0, &u, &p), 0);
      }
      {
        ScopedUserSid as(readerSid);
        ScriptedProxyAuthManager other;
        for (auto read : {&CProxyAuthManager::ReadUserName, &CProxyAuthManager::ReadPassword}) {
          std::wstring text;
          // A wrong key usually fails the padding check, but padding can look valid by chance and
          // yield garbage. Both outcomes are accepted; what counts is that the writer's text does
          // not appear.
          try {
            (other.*read)(text);
          } catch (const CCryptLibException&) {
            text.clear();
          }
          EXPECT_NE(text, L"alice");
          EXPECT_EQ(text.find(L"secret"), std::wstring::npos);
        }
      }
      {
        ScopedUserSid as(writerSid);
        // Back under the writer's SID the account must still load, so the foreign reads have not
        // altered it.
        EXPECT_EQ(StoredAccount(), std::make_pair(std::wstring(L"alice"), L"secret-of-" + writerSid));
      }
      ScriptedProxyAuthManager().ClearAccount();
    }
  }
}

TEST_F(ProxyAuthTest, ClearAccountRemovesTheWholeKey) {
  ScriptedProxyAuthManager m;
  m.Push({0, L"u", L"p", 1});
  std::wstring u, p;
  ASSERT_EQ(m.AskAccount(0, &u, &p), 0);
  HKEY sub = nullptr;
  // Nested subkeys make the deletion recursive: on Windows, RegDeleteKeyW refuses a key that still
  // has subkeys.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (kKey + L"\\Extra\\Deeper").c_str(), KEY_ALL_ACCESS, &sub),
            ERROR_SUCCESS);
  RegCloseKey(sub);
  EXPECT_EQ(m.HasAccount(), 1);
  EXPECT_EQ(m.ClearAccount(), 0);
  EXPECT_EQ(m.HasAccount(), 0);
  EXPECT_FALSE(KeyExists());
  EXPECT_EQ(m.ClearAccount(), 0);  // a missing key is no error
  ScriptedProxyAuthManager fresh;
  EXPECT_EQ(fresh.HasAccount(), 0);
}

TEST_F(ProxyAuthTest, MissingArgumentsAndCancel) {
  ScriptedProxyAuthManager m;
  std::wstring u, p;
  // No reply has been pushed yet, so these calls must return 2 for the null pointer without
  // needing the dialog.
  EXPECT_EQ(m.GetAccount(0, nullptr, &p, 1), 2);
  EXPECT_EQ(m.GetAccount(0, &u, nullptr, 1), 2);
  EXPECT_EQ(m.AskAccount(0, &u, nullptr), 2);
  m.Push({29, L"", L"", 0});
  EXPECT_EQ(m.AskAccount(0, &u, &p), 29);
  EXPECT_FALSE(KeyExists());  // nothing saved after a cancel
}

// The account's secrets never reach the log, also not on the failure paths.
TEST_F(ProxyAuthTest, SecretsAreNeverLogged) {
  // Has to exist before the manager runs, so that there is a logger to catch its messages.
  veska_test::TestApp app;
  const std::wstring secret = L"Zz9-secret-Qq";
  {
    ScriptedProxyAuthManager m;
    PutDword(L"UseRegistry", 1);
    // Two bytes are shorter than the four-byte flag, so reading the name throws and GetAccount has
    // to log and ask.
    PutBinary(L"UserName", {1, 0});  // damaged: the warning path
    m.Push({0, L"loguser", secret, 1});
    std::wstring u, p;
    EXPECT_EQ(m.GetAccount(0, &u, &p, 1), 0);
    EXPECT_EQ(p, secret);
  }
  ASSERT_NE(app.GetLogger(), nullptr);
  const std::wstring log = app.LogWide();
  // Shows that the failure path ran and was logged; otherwise the two searches below would also
  // pass on an empty log.
  EXPECT_NE(log.find(L"[CProxyAuthManager::GetAccount]The stored proxy account cannot be read."), std::wstring::npos);
  EXPECT_EQ(log.find(secret), std::wstring::npos);
  EXPECT_EQ(log.find(L"loguser"), std::wstring::npos);
}

}  // namespace
