// Downloads that break off in the body: the rest is asked for with a range
// request when the server takes ranges, the file is checked whole, and a
// server that answers the range with the whole body is followed from the
// start. The bandwidth cap is a setting like the other network settings.
#include "common/base/registry_keys.h"
#include "common/package/trust_settings.h"
#include "net/http/http_env.h"
#include "support/reg_values.h"

namespace http_test {
namespace {

using Resume = DownloadTest;

// Each case breaks the first request and then lets the request for the rest succeed, restart or
// fail. A resume needs at least one byte: a drop at 0 ends with 6 after a single request, while a
// drop at 1 leads to a second request with a range.
TEST_F(Resume, ABrokenBodyIsCompletedOrRefusedAsTheServerAllows) {
  const std::string half = std::to_string(HttpEnv::Get().small().size() / 2);
  struct Case {
    const char* what;
    const char* first;       // the fault of the first request
    std::string firstArg;
    const char* rest;        // the fault of the later requests ("*"), or null
    int result;
    // Counts the first request too, so 2 means one request for the rest.
    long requests;           // requests the download made
    long ranged;             // of those, with a Range header
    const char* logLine;
  } cases[] = {
      {"dropped in the middle, resumed", "drop", half, nullptr, 0, 2, 1, "Ask for the rest."},
      {"dropped after one byte, resumed", "drop", "1", nullptr, 0, 2, 1, "The server sends the rest from byte 1 of"},
      {"the range answered with the whole body", "drop", half, "no-range", 0, 2, 1,
       "The server sends the whole file again (status 200). Start over."},
      {"nothing came before the drop", "drop", "0", nullptr, 6, 1, 0, "InternetException is detected."},
      {"every try drops at the same byte", "drop", half, "drop", 6, 2, 1, "InternetException is detected."},
      {"the range is refused", "drop", half, "status", 7, 2, 1, "Download is  Failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gateway().ClearFaults();
    // The final 1 limits this fault to one request. The next one then meets the fault for "*" if
    // there is one, or a working server.
    ASSERT_TRUE(gateway().SetFault(HttpEnv::kSmallPath, c.first, c.firstArg, 1));
    if (c.rest) {
      // Only the drop takes an offset. Using the same one again means the second try gets no
      // further than the first, and the download gives up instead of asking a third time.
      ASSERT_TRUE(gateway().SetFault("*", c.rest, std::string(c.rest) == "drop" ? half : ""));
    }
    // The gateway's counters run on from case to case, so only the differences are compared.
    const long hits = gateway().Hits(HttpEnv::kSmallPath), ranges = gateway().Ranges(HttpEnv::kSmallPath);
    // Two cases expect the same log text. Searching from this offset keeps a line of an earlier
    // case from passing a later one.
    const std::size_t logStart = Log().size();

    CHttpAccessor accessor;
    std::wstring local;
    RecordingProgress progress;
    EXPECT_EQ(DownloadFile(&accessor, Url(HttpEnv::kSmallPath).c_str(), &local, 0, &progress), c.result);
    gateway().ClearFaults();
    EXPECT_EQ(gateway().Hits(HttpEnv::kSmallPath) - hits, c.requests);
    EXPECT_EQ(gateway().Ranges(HttpEnv::kSmallPath) - ranges, c.ranged);
    EXPECT_NE(Log().find(c.logLine, logStart), std::string::npos) << Log().substr(logStart);
    if (c.result == 0) {
      EXPECT_EQ(ReadBytes(platform::ToUtf8(local)), HttpEnv::Get().small());
      // The last report has to show the full size both as total and as received, so the bytes from
      // before the break must be counted in.
      EXPECT_EQ(progress.Reports().back(),
                std::make_pair(static_cast<ULONGLONG>(HttpEnv::Get().small().size()),
                               static_cast<ULONGLONG>(HttpEnv::Get().small().size())));
      fs::remove(platform::ToUtf8(local));
    }
    EXPECT_TRUE(FilesIn(FilesDir()).empty()) << "a failed download leaves nothing; a passed one was removed";
  }
}

// The signature is checked on the whole file put together from the pieces:
// the vendor's package passes, another organisation's is still refused.
TEST_F(Resume, TheSignatureIsCheckedOnTheWholeResumedFile) {
  for (const auto& [path, result] : {std::pair<std::string, int>{"/download/modules/vendor.exe", 0},
                                     std::pair<std::string, int>{"/download/modules/other-org.exe", 35}}) {
    SCOPED_TRACE(path);
    // The leading slash has to go: joining an absolute path with operator/ would drop siteDir and
    // look in the root directory.
    const auto size = fs::file_size(HttpEnv::Get().siteDir() / path.substr(1));
    ASSERT_TRUE(gateway().SetFault(path, "drop", std::to_string(size / 3), 1));
    const long ranges = gateway().Ranges(path);
    CHttpAccessor accessor;
    std::wstring local;
    EXPECT_EQ(DownloadSignedFile(&accessor, Url(path).c_str(), &local, 0, nullptr), result);
    // Proves that the file really was put together from two pieces, so the result is not that of
    // an undisturbed download.
    EXPECT_EQ(gateway().Ranges(path) - ranges, 1);
    if (result == 0) {
      EXPECT_EQ(ReadBytes(platform::ToUtf8(local)), ReadBytes(HttpEnv::Get().siteDir() / path.substr(1)));
      fs::remove(platform::ToUtf8(local));
    }
    EXPECT_TRUE(FilesIn(FilesDir()).empty());
  }
}

// The accepted form needs first <= last < total with all three known. Bytes 0-0/1 is the smallest
// range that passes, and 100-200/200 is refused because the last byte of 200 is number 199. The
// 20-digit total does not fit in 64 bits and must be refused, not wrapped.
TEST(ContentRange, ParsesBytesFirstLastTotal) {
  struct Case {
    const char* headers;
    bool ok;
    ULONGLONG first, last, total;
  } cases[] = {
      {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-199/200\r\n\r\n", true, 100, 199, 200},
      {"content-range:   bytes 0-0/1  \r\n", true, 0, 0, 1},
      {"Content-Range: bytes 100-199/*\r\n", false, 0, 0, 0},
      {"Content-Range: bytes */200\r\n", false, 0, 0, 0},
      {"Content-Range: bytes 200-100/300\r\n", false, 0, 0, 0},
      {"Content-Range: bytes 100-200/200\r\n", false, 0, 0, 0},
      {"Content-Range: items 1-2/3\r\n", false, 0, 0, 0},
      {"Content-Range: bytes 1-2/99999999999999999999\r\n", false, 0, 0, 0},
      {"Content-Length: 5\r\n", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // No accepted case expects 7, so a value the parser failed to write shows up. After a refusal
    // the outputs are not looked at.
    ULONGLONG first = 7, last = 7, total = 7;
    EXPECT_EQ(FindContentRange(c.headers, &first, &last, &total), c.ok) << c.headers;
    if (c.ok) {
      EXPECT_EQ(std::make_tuple(first, last, total), std::make_tuple(c.first, c.last, c.total)) << c.headers;
    }
  }
  // Both the header's name and its value match regardless of case.
  EXPECT_TRUE(HasHeaderValue("HTTP/1.1 200 OK\r\nAccept-Ranges: Bytes\r\n", "accept-ranges:", "bytes"));
  EXPECT_FALSE(HasHeaderValue("Accept-Ranges: none\r\n", "accept-ranges:", "bytes"));
  EXPECT_FALSE(HasHeaderValue("Content-Length: 5\r\n", "accept-ranges:", "bytes"));
}

// The steps build on each other: 0 with nothing set, then 65536 from the registry, then 1000 from
// the environment while the registry value is still there, which shows that the environment wins.
TEST_F(Resume, TheBandwidthCapIsReadFromTheEnvironmentOrTheMachineRegistry) {
  EXPECT_EQ(LoadHttpSettings().maxBytesPerSecond, 0u);  // no cap unless set
  ASSERT_EQ(platform::RegWriteValue(HKEY_LOCAL_MACHINE, kNetworkKey, L"MaxBytesPerSecond", veska_test::RegDword(65536)),
            ERROR_SUCCESS);
  EXPECT_EQ(LoadHttpSettings().maxBytesPerSecond, 65536u);
  ::setenv("VESKA_HTTP_MAX_BYTES_PER_SECOND", "1000", 1);
  EXPECT_EQ(LoadHttpSettings().maxBytesPerSecond, 1000u);
  ::unsetenv("VESKA_HTTP_MAX_BYTES_PER_SECOND");
}

}  // namespace
}  // namespace http_test
