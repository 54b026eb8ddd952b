// Size limits of downloads: the declared size of a module, the settings for
// the rest; a body beyond its limit ends with 6 and leaves no file.
#include "common/base/registry_keys.h"
#include "net/http/http_env.h"
#include "support/reg_values.h"

namespace http_test {
namespace {

using SizeLimit = DownloadTest;

// A limit is the largest size allowed: a body of exactly that size passes and one byte more gives
// 6. The cases without a Content-Length have no announced size to compare, so there the limit has
// to act on the bytes received.
TEST_F(SizeLimit, BodiesBeyondTheirLimitGiveSixAndLeaveNoFile) {
  const ULONGLONG size = HttpEnv::Get().small().size();
  const std::string below = std::to_string(size - 1);
  const std::string exact = std::to_string(size);
  struct Case {
    const char* what;
    // Selects the call and also the directory that is checked for leftovers.
    bool info;
    const char* fault;      // of the gateway, or null
    const char* variable;   // a setting, or null
    std::string value;
    // 0 means that no size is declared and the setting decides. A declared size takes the
    // setting's place, even when the setting is smaller.
    ULONGLONG declared;
    int expected;
  } cases[] = {
      {"declared size one short", false, nullptr, nullptr, "", size - 1, 6},
      {"declared size exact", false, nullptr, nullptr, "", size, 0},
      {"declared size one short, no Content-Length", false, "no-length", nullptr, "", size - 1, 6},
      {"declared size one short, body until close", false, "close-delimited", nullptr, "", size - 1, 6},
      {"setting one short", false, nullptr, "VESKA_HTTP_MAX_BODY", below, 0, 6},
      {"setting exact", false, nullptr, "VESKA_HTTP_MAX_BODY", exact, 0, 0},
      {"declared size before the setting", false, nullptr, "VESKA_HTTP_MAX_BODY", below, size, 0},
      {"update information, setting one short", true, nullptr, "VESKA_HTTP_MAX_INFO_BODY", below, 0, 6},
      {"update information, no Content-Length", true, "no-length", "VESKA_HTTP_MAX_INFO_BODY", below, 0, 6},
      {"the module setting is not the information's", true, nullptr, "VESKA_HTTP_MAX_BODY", "1", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gateway().ClearFaults();
    if (c.fault) {
      // Comes before the variable is set, so a failure that leaves the test here leaves no limit
      // behind in the environment.
      ASSERT_TRUE(gateway().SetFault(HttpEnv::kSmallPath, c.fault));
    }
    if (c.variable) ::setenv(c.variable, c.value.c_str(), 1);
    CHttpAccessor accessor;
    std::wstring local;
    const int rc = c.info ? accessor.DownloadInfo(Url(HttpEnv::kSmallPath).c_str(), &local, 0, nullptr)
                          : DownloadFile(&accessor, Url(HttpEnv::kSmallPath).c_str(), &local, 0, nullptr, c.declared);
    // Unset right after the call, because the next case may rely on having no setting.
    if (c.variable) ::unsetenv(c.variable);
    EXPECT_EQ(rc, c.expected);
    const std::wstring dir = c.info ? InfosDir() : FilesDir();
    if (c.expected == 0) {
      EXPECT_EQ(ReadBytes(platform::ToUtf8(local)), HttpEnv::Get().small());
      fs::remove(platform::ToUtf8(local));
    }
    // Holds for both outcomes, since a file that passed was removed just above. A leftover would
    // also disturb the next case.
    EXPECT_TRUE(FilesIn(dir).empty());
  }
}

TEST_F(SizeLimit, TheSettingIsReadFromTheMachineRegistry) {
  const ULONGLONG size = HttpEnv::Get().small().size();
  const std::wstring key = kNetworkKey;
  // The same limit is written once as a DWORD and once as decimal text, and both forms must be
  // understood.
  for (const platform::RegValue& value :
       {veska_test::RegDword(static_cast<DWORD>(size - 1)), veska_test::RegString(std::to_wstring(size - 1))}) {
    ASSERT_EQ(platform::RegWriteValue(HKEY_LOCAL_MACHINE, key, L"MaxBodySize", value), ERROR_SUCCESS);
    CHttpAccessor accessor;
    std::wstring local;
    EXPECT_EQ(DownloadFile(&accessor, Url(HttpEnv::kSmallPath).c_str(), &local, 0, nullptr), 6);
    EXPECT_TRUE(FilesIn(FilesDir()).empty());
  }
  // Raising the limit to 1048576 bytes lets the same file through, so the two results of 6 came
  // from the registry value. It is also read anew, as the earlier limit no longer applies.
  ASSERT_EQ(platform::RegWriteValue(HKEY_LOCAL_MACHINE, key, L"MaxBodySize", veska_test::RegDword(1 << 20)),
            ERROR_SUCCESS);
  CHttpAccessor accessor;
  std::wstring local;
  EXPECT_EQ(DownloadFile(&accessor, Url(HttpEnv::kSmallPath).c_str(), &local, 0, nullptr), 0);
}

}  // namespace
}  // namespace http_test
