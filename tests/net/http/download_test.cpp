// Plain downloads against the loopback gateway over real TLS: success, the
// server's faults, bad addresses and certificates, cancel and time bound.
#include <thread>

#include "net/http/http_env.h"
#include "platform/http_client.h"

namespace http_test {
namespace {

using Download = DownloadTest;

TEST_F(Download, InfoSucceedsWritesTheBodyAndLogsTheExchange) {
  CHttpAccessor accessor;
  std::wstring local;
  RecordingProgress progress;
  ASSERT_EQ(accessor.DownloadInfo(Url(HttpEnv::kSmallPath).c_str(), &local, 0, &progress), 0);
  EXPECT_EQ(local, platform::JoinPath(InfosDir(), L"small.bin"));
  EXPECT_EQ(ReadBytes(platform::ToUtf8(local)), HttpEnv::Get().small());
  EXPECT_EQ(accessor.GetLastHttpStatus(), 200);
  EXPECT_EQ(FilesIn(InfosDir()), std::vector<std::string>{"small.bin"});  // no temp file left

  auto reports = progress.Reports();
  ASSERT_FALSE(reports.empty());
  const ULONGLONG size = HttpEnv::Get().small().size();
  // A report is the total followed by the bytes received: the first comes before any data, the
  // last when all of it has arrived.
  EXPECT_EQ(reports.front(), std::make_pair(size, ULONGLONG{0}));
  EXPECT_EQ(reports.back(), std::make_pair(size, size));

  std::string log = Log();
  EXPECT_NE(log.find("\r\n**********Download Info Start**********\r\n"), std::string::npos) << log;
  // The log names the download by its file stem, so small.bin appears as "small" and not with its
  // full address.
  EXPECT_NE(log.find("Download Start. URL is \"small\""), std::string::npos) << log;
  EXPECT_NE(log.find("Download End. Response is..."), std::string::npos);
  EXPECT_NE(log.find("HTTP/1.1 200 OK"), std::string::npos) << log;
  EXPECT_NE(log.find("Download is succeeded."), std::string::npos);
  EXPECT_NE(log.find("\r\n**********Download Info End**********\r\n"), std::string::npos);
}

TEST_F(Download, FileGoesToDownloadedFilesAndOverwritesAnEarlierCopy) {
  const fs::path served = HttpEnv::Get().siteDir() / "download/data/changing.bin";
  CHttpAccessor accessor;
  std::wstring local;
  ASSERT_TRUE(WriteBytes(served, RandomBytes(5000, 1)));
  ASSERT_EQ(DownloadFile(&accessor, Url("/download/data/changing.bin").c_str(), &local, 0, nullptr), 0);
  EXPECT_EQ(local, platform::JoinPath(FilesDir(), L"changing.bin"));
  // The second body is shorter, 3000 bytes after 5000, so a file overwritten without being
  // truncated would keep 2000 old bytes and fail the comparison.
  ASSERT_TRUE(WriteBytes(served, RandomBytes(3000, 2)));
  ASSERT_EQ(DownloadFile(&accessor, Url("/download/data/changing.bin").c_str(), &local, 0, nullptr), 0);
  EXPECT_EQ(ReadBytes(platform::ToUtf8(local)), RandomBytes(3000, 2));
  EXPECT_NE(Log().find("**********Download File Start**********"), std::string::npos);
}

// A body of zero bytes is a success and still has to create the file, so a caller can open the
// path it gets.
TEST_F(Download, EmptyBodyGivesAnEmptyFile) {
  CHttpAccessor accessor;
  std::wstring local;
  ASSERT_EQ(accessor.DownloadInfo(Url("/download/data/empty.bin").c_str(), &local, 0, nullptr), 0);
  EXPECT_TRUE(fs::exists(platform::ToUtf8(local)));
  EXPECT_EQ(fs::file_size(platform::ToUtf8(local)), 0u);
}

// Server faults: the result, a log line, and no file where a later step would
// look (an earlier copy at the same place is removed too, as the file is
// replaced by every download).
struct FaultCase {
  // kind and arg go to the gateway's SetFault as they are; what arg means depends on the kind.
  const char* kind;
  const char* arg;
  int result;
  // A fragment that may stand anywhere in the log, so a row can leave out the parts it does not
  // pin down.
  const char* logLine;
  // True for replies that are unusual but complete: the download succeeds and the new file stays.
  bool fileKept;
};

class DownloadFault : public DownloadTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DownloadFault, GivesItsResultAndLeavesNoPartialFile) {
  const FaultCase& c = GetParam();
  // Two seconds without data are enough to end the stalled transfer, which keeps this row short.
  // The row expects error 12002, the WinINet timeout.
  if (std::string(c.kind) == "stall") ::setenv("VESKA_HTTP_LOW_SPEED_TIME", "2", 1);
  ASSERT_TRUE(gateway().SetFault(HttpEnv::kSmallPath, c.kind, c.arg));
  const std::wstring expected = platform::JoinPath(InfosDir(), L"small.bin");
  // The earlier copy makes the outcomes distinguishable: replaced by the new bytes, removed, or
  // left alone.
  ASSERT_TRUE(WriteBytes(platform::ToUtf8(expected), {'o', 'l', 'd'}));

  CHttpAccessor accessor;
  std::wstring local;
  RecordingProgress progress;
  EXPECT_EQ(accessor.DownloadInfo(Url(HttpEnv::kSmallPath).c_str(), &local, 0, &progress), c.result);
  std::string log = Log();
  EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
  EXPECT_NE(log.find("**********Download Info End**********"), std::string::npos);
  if (c.fileKept) {
    EXPECT_EQ(ReadBytes(platform::ToUtf8(local)), HttpEnv::Get().small());
    EXPECT_EQ(FilesIn(InfosDir()), std::vector<std::string>{"small.bin"});
  } else {
    // A failed download hands out no path, so a caller cannot go on with a file that is missing or
    // stale.
    EXPECT_TRUE(local.empty());
    if (c.result == HTTP_RESULT_BAD_STATUS) {
      // Nothing was received: an earlier copy is not touched.
      EXPECT_EQ(FilesIn(InfosDir()), std::vector<std::string>{"small.bin"});
    } else {
      // googletest evaluates the message only when the check fails, so front() is not called on an
      // empty list.
      EXPECT_TRUE(FilesIn(InfosDir()).empty()) << FilesIn(InfosDir()).front();
    }
  }
}

// An unwanted status gives 7, and 302 counts as one just like 404 and 503. A broken length, a
// dropped connection or a stall gives 6. A reply without a length is no error and gives 0.
INSTANTIATE_TEST_SUITE_P(
    Faults, DownloadFault,
    ::testing::Values(FaultCase{"status", "503", 7, "[ERROR]Download is  Failed.", false},
                      FaultCase{"status", "404", 7, "Download is  Failed.", false},
                      FaultCase{"status", "302", 7, "Download is  Failed.", false},
                      FaultCase{"bad-length", "abc", 6, "InternetException is detected. errorID is 0x", false},
                      FaultCase{"bad-length", "-5", 6, "InternetException is detected.", false},
                      FaultCase{"long-length", "1000", 6, "InternetException is detected.", false},
                      FaultCase{"drop", "", 6, "InternetException is detected.", false},
                      FaultCase{"drop", "0", 6, "InternetException is detected.", false},
                      FaultCase{"stall", "", 6, "InternetException is detected. errorID is 0x00002ee2(12002)", false},
                      FaultCase{"no-length", "", 0, "Download is succeeded.", true},
                      FaultCase{"close-delimited", "", 0, "Download is succeeded.", true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
      // googletest accepts only letters, digits and underscores in test names, so the rest is
      // replaced: "bad-length" with "-5" becomes bad_length__5. The names must stay unique within
      // the suite, which a new row has to respect.
      std::string n = std::string(info.param.kind) + "_" + info.param.arg;
      for (auto& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST_F(Download, WithoutContentLengthTheTotalReadsOne) {
  ASSERT_TRUE(gateway().SetFault(HttpEnv::kSmallPath, "no-length"));
  CHttpAccessor accessor;
  std::wstring local;
  RecordingProgress progress;
  ASSERT_EQ(accessor.DownloadInfo(Url(HttpEnv::kSmallPath).c_str(), &local, 0, &progress), 0);
  auto reports = progress.Reports();
  ASSERT_FALSE(reports.empty());
  // An unknown total is reported as 1, never as 0, while the received count keeps rising to the
  // real size. A progress display therefore has to cope with more bytes received than the total.
  for (auto& r : reports) EXPECT_EQ(r.first, 1u);
  EXPECT_EQ(reports.back().second, HttpEnv::Get().small().size());
}

TEST_F(Download, NotConnectedCreatesNothing) {
  ::setenv("VESKA_ASSUME_CONNECTED", "0", 1);
  // The gateway's counter may already include earlier requests, so only the difference tells
  // whether this test sent one.
  const long hitsBefore = gateway().Hits(HttpEnv::kSmallPath);
  CHttpAccessor accessor;
  std::wstring local;
  EXPECT_EQ(accessor.DownloadInfo(Url(HttpEnv::kSmallPath).c_str(), &local, 0, nullptr), 3);
  EXPECT_EQ(DownloadFile(&accessor, Url(HttpEnv::kSmallPath).c_str(), &local, 0, nullptr), 3);
  EXPECT_TRUE(local.empty());
  std::string log = Log();
  EXPECT_NE(log.find("[ERROR]INTERNET_NOT_CONNECTED"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO]INTERNET_NOT_CONNECTED"), std::string::npos) << log;
  EXPECT_TRUE(FilesIn(InfosDir()).empty());
  EXPECT_EQ(gateway().Hits(HttpEnv::kSmallPath), hitsBefore);
}

// A null address, an empty one and a null result pointer all count as missing arguments. The log
// shows that the two download functions differ in when they check them.
TEST_F(Download, MissingArgumentsGiveTwo) {
  CHttpAccessor accessor;
  std::wstring local;
  EXPECT_EQ(accessor.DownloadInfo(nullptr, &local, 0, nullptr), 2);
  EXPECT_EQ(accessor.DownloadInfo(L"", &local, 0, nullptr), 2);
  EXPECT_EQ(accessor.DownloadInfo(Url(HttpEnv::kSmallPath).c_str(), nullptr, 0, nullptr), 2);
  EXPECT_EQ(Log().find("Download Info Start"), std::string::npos);  // checked before the banner
  EXPECT_EQ(DownloadFile(&accessor, nullptr, &local, 0, nullptr), 2);
  EXPECT_NE(Log().find("Download File Start"), std::string::npos);  // checked after the banner
  std::wstring tbl;
  EXPECT_EQ(DownloadUpdateInfoCab(&accessor, nullptr, 0, &tbl), 2);
  EXPECT_EQ(DownloadUpdateInfoCab(&accessor, Url(HttpEnv::kSmallPath).c_str(), 0, nullptr), 2);
}

TEST_F(Download, AddressesThatAreNotHttpGiveSix) {
  // The list covers two foreign schemes, an address without a scheme and one without a host. The
  // file address matters most: accepting it would copy a local file into the downloads as if a
  // server had sent it.
  for (std::wstring address : {L"ftp://127.0.0.1/download/data/small.bin", L"file:///etc/passwd",
                               L"/download/data/small.bin", L"https://"}) {
    CHttpAccessor accessor;
    std::wstring local;
    EXPECT_EQ(accessor.DownloadInfo(address.c_str(), &local, 0, nullptr), 6) << platform::ToUtf8(address);
    EXPECT_TRUE(local.empty());
  }
}

TEST_F(Download, CertificateForAnotherHostIsRefused) {
  HttpEnv& env = HttpEnv::Get();
  // A second gateway serves the same files, so the certificate is what differs from a download
  // that works.
  veska_test::GatewayProcess other({.root = env.siteDir(), .cert = env.certs().otherCert, .key = env.certs().otherKey});
  ASSERT_TRUE(other.Start());
  CHttpAccessor accessor;
  std::wstring local;
  EXPECT_EQ(accessor.DownloadInfo(other.WideUrl(HttpEnv::kSmallPath).c_str(), &local, 0, nullptr), 6);
  // The result 6 covers many failures; the error code is what tells a wrong host name from an
  // unknown CA.
  EXPECT_EQ(accessor.GetLastErrorCode(), static_cast<int>(ERROR_INTERNET_SEC_CERT_CN_INVALID));
  EXPECT_TRUE(FilesIn(InfosDir()).empty());
  EXPECT_EQ(other.Hits(HttpEnv::kSmallPath), 0);  // no request was sent
}

TEST_F(Download, PlainHttpWorksToo) {
  // Without TLS no certificate is involved, so none is passed to this gateway.
  veska_test::GatewayProcess plain({.root = HttpEnv::Get().siteDir(), .plain = true});
  ASSERT_TRUE(plain.Start());
  CHttpAccessor accessor;
  std::wstring local;
  ASSERT_EQ(accessor.DownloadInfo(plain.WideUrl(HttpEnv::kSmallPath).c_str(), &local, 0, nullptr), 0);
  EXPECT_EQ(ReadBytes(platform::ToUtf8(local)), HttpEnv::Get().small());
}

TEST_F(Download, ServerOfAnUnknownCaIsRefused) {
  ::unsetenv("VESKA_EXTRA_CA_FILE");
  // The gateway's certificate comes from a test CA that only the extra CA file makes known, so
  // without that setting the chain ends nowhere.
  CHttpAccessor accessor;
  std::wstring local;
  EXPECT_EQ(accessor.DownloadInfo(Url(HttpEnv::kSmallPath).c_str(), &local, 0, nullptr), 6);
  EXPECT_EQ(accessor.GetLastErrorCode(), static_cast<int>(ERROR_INTERNET_INVALID_CA));
  EXPECT_TRUE(FilesIn(InfosDir()).empty());
}

// Downloads made while connections are reused take the one the last left
// open, but never one verified under other trust: once the extra CA file is
// gone from the settings, the next download connects anew and is refused.
// Without reuse, each download connects anew.
TEST_F(Download, AKeptConnectionServesOnlyDownloadsOfTheSameTrust) {
  // Each call makes its own accessor, so a connection kept between two calls cannot belong to the
  // accessor; it depends on the reuse object below.
  auto download = [&] {
    CHttpAccessor accessor;
    std::wstring local;
    const int rc = accessor.DownloadInfo(Url(HttpEnv::kSmallPath).c_str(), &local, 0, nullptr);
    return std::make_pair(rc, accessor.GetLastErrorCode());
  };
  long connections = gateway().Connections();
  {
    // Reuse lasts as long as this object, so the inner block also marks where it ends.
    const platform::CConnectionReuse reuse;
    ASSERT_EQ(download().first, 0);
    ASSERT_EQ(download().first, 0);
    // Two downloads over one new connection raise the counter by 1, not by 2.
    EXPECT_EQ(gateway().Connections(), connections + 1) << "the second download did not take the kept connection";
    ::unsetenv("VESKA_EXTRA_CA_FILE");
    // The kept connection is still open at this point, so a success here would mean it was taken
    // without regard to the changed trust.
    EXPECT_EQ(download(), std::make_pair(6, static_cast<int>(ERROR_INTERNET_INVALID_CA)));
    ::setenv("VESKA_EXTRA_CA_FILE", HttpEnv::Get().certs().caFile.c_str(), 1);
  }
  // Counted afresh, because the refused download may have opened a connection of its own. The
  // setting is back in place, so both downloads below can succeed.
  connections = gateway().Connections();
  ASSERT_EQ(download().first, 0);
  ASSERT_EQ(download().first, 0);
  EXPECT_EQ(gateway().Connections(), connections + 2);
}

// The variables of OpenSSL and of the curl tool that name CA certificates do
// not widen the trust of downloads; only the tool's own setting does.
TEST_F(Download, CertificateVariablesOfTheEnvironmentAddNoCa) {
  ::unsetenv("VESKA_EXTRA_CA_FILE");
  const std::string ca = HttpEnv::Get().certs().caFile.string();
  const std::string caDir = (root_.path() / "ca-dir").string();
  fs::create_directories(caDir);
  ASSERT_TRUE(WriteBytes(caDir + "/gateway.pem", ReadBytes(ca)));
  // OpenSSL looks certificates up in a folder by subject hash.
  ASSERT_EQ(std::system(("openssl rehash '" + caDir + "' 2>/dev/null || c_rehash '" + caDir + "' >/dev/null").c_str()), 0);
  // Each variable is set alone and cleared again, so a failure points to one of them. SSL_CERT_DIR
  // expects a folder with hashed names, the other two a single file.
  for (const char* variable : {"SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE"}) {
    SCOPED_TRACE(variable);
    ::setenv(variable, std::string(variable) == "SSL_CERT_DIR" ? caDir.c_str() : ca.c_str(), 1);
    CHttpAccessor accessor;
    std::wstring local;
    EXPECT_EQ(accessor.DownloadInfo(Url(HttpEnv::kSmallPath).c_str(), &local, 0, nullptr), 6);
    EXPECT_EQ(accessor.GetLastErrorCode(), static_cast<int>(ERROR_INTERNET_INVALID_CA));
    ::unsetenv(variable);
  }
}

TEST_F(Download, LocalFileThatCannotBeWrittenGivesEight) {
  // The target folder is read-only; as root the folder is made a file instead.
  const std::string folder = platform::ToUtf8(FilesDir());
  // With a plain file where the folder was, nothing can be created below it, not even by root,
  // whom permission bits do not stop.
  fs::remove_all(folder);
  ASSERT_TRUE(WriteBytes(folder, {'x'}));
  CHttpAccessor accessor;
  std::wstring local;
  EXPECT_EQ(DownloadFile(&accessor, Url(HttpEnv::kSmallPath).c_str(), &local, 0, nullptr), 8);
  EXPECT_NE(Log().find("FileException is detected. errorID is 0x"), std::string::npos) << Log();
}

TEST_F(Download, CancelFromAnotherThreadEndsWithSixAndNoFile) {
  ::setenv("VESKA_HTTP_LOW_SPEED_TIME", "600", 1);  // only the cancel can end it
  ASSERT_TRUE(gateway().SetFault(HttpEnv::kSmallPath, "stall"));
  RecordingProgress progress;
  // The value -1 is none of the expected results, so it would show that the worker never stored
  // one. The worker writes result and local by reference, so both have to outlive it.
  int result = -1;
  std::wstring local;
  std::thread worker([&] {
    CHttpAccessor accessor;
    result = DownloadFile(&accessor, Url(HttpEnv::kSmallPath).c_str(), &local, 0, &progress);
  });
  // Waiting for the first bytes makes sure the cancel hits a running transfer and not one that has
  // yet to start.
  ASSERT_TRUE(progress.WaitForBytes(std::chrono::seconds(60)));
  progress.Cancel();
  // The join comes before the checks, since nothing else orders the worker's writes to result and
  // local with the reads below.
  worker.join();
  EXPECT_EQ(result, 6);
  EXPECT_TRUE(progress.IsCancelled());
  EXPECT_TRUE(FilesIn(FilesDir()).empty());
  // 12017 is WinINet's code for a cancelled operation, which sets this apart from a timeout with
  // the same result 6.
  EXPECT_NE(Log().find("InternetException is detected. errorID is 0x00002ef1(12017)"), std::string::npos) << Log();
}

TEST_F(Download, DisplayNameIsTheFileStem) {
  CHttpAccessor accessor;
  std::wstring out = L"junk";
  // Only the last extension is dropped, so b.c.exe keeps "b.c". A null second argument gives an
  // empty name, whatever the address.
  EXPECT_EQ(accessor.GetUrlDisplayName(L"https://h/download/tvupdate/nr_key.cab", L"/x", out), L"nr_key");
  EXPECT_EQ(accessor.GetUrlDisplayName(L"https://h/download/tvupdate/nr_key.cab", nullptr, out), L"");
  EXPECT_EQ(accessor.GetUrlDisplayName(L"https://h/a/noext", L"/x", out), L"noext");
  EXPECT_EQ(accessor.GetUrlDisplayName(L"https://h/a/b.c.exe", L"/x", out), L"b.c");
}

TEST(ContentLength, ParsesOneUnsignedNumber) {
  struct Case {
    const char* headers;
    // Whether the header is there at all. X-Content-Length must not count, so matching the end of
    // a header name is not enough.
    bool found;
    // A missing header is valid, since a reply may leave it out; a header with a sign, trailing
    // letters, no digits or too large a number is not. Twenty nines exceed the 64-bit maximum of
    // 18446744073709551615.
    bool valid;
    ULONGLONG value;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n", true, true, 1234},
      {"HTTP/1.1 200 OK\r\ncontent-length:7\r\n\r\n", true, true, 7},
      {"HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", true, false, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", true, false, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\n", true, false, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", true, false, 0},
      {"HTTP/1.1 200 OK\r\nX-Content-Length: 5\r\n\r\n", false, true, 0},
      {"HTTP/1.1 200 OK\r\n\r\n", false, true, 0},
  };
  for (const auto& c : cases) {
    // Starting at 42 and false shows that the function sets both outputs itself: without the
    // header v has to become 0 and valid true.
    ULONGLONG v = 42;
    bool valid = false;
    EXPECT_EQ(FindContentLength(c.headers, &v, &valid), c.found) << c.headers;
    EXPECT_EQ(valid, c.valid) << c.headers;
    // For an invalid header the value is left unchecked, so callers have to look at valid before
    // they use it.
    if (c.valid) {
      EXPECT_EQ(v, c.value) << c.headers;
    }
  }
}

}  // namespace
}  // namespace http_test
