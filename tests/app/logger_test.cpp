// The log: rotation, line format and encoding, title blocks, the HTTP
// response dump, and the lazy logger of the application services.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <map>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "common/base/kova_logger.h"
#include "manager/app/kova_manager_app_services.h"
#include "platform/codepage.h"
#include "platform/fileutil.h"
#include "platform/log_files.h"
#include "platform/strformat.h"
#include "support/test_root.h"

namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteBytes(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

std::string Name(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "veskam_%02d.log", n);
  return buf;
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetAnsiCodePage("CP932");
    folder_ = root_.path() / "log";
    fs::create_directories(folder_);
  }
  std::wstring Folder() const { return platform::FromUtf8(folder_.string()); }
  std::string Log(int n = 0) const { return ReadBytes(folder_ / Name(n)); }

  veska_test::TestRoot root_;
  fs::path folder_;
};

TEST_F(LoggerTest, RotatesElevenFilesOldestFirst) {
  for (int n = 0; n <= 10; ++n) WriteBytes(folder_ / Name(n), "run " + std::to_string(n));
  {
    CKOVALogger logger(Folder());
    ASSERT_EQ(logger.Write(0, FALSE, L"new run"), 0);
    EXPECT_EQ(logger.GetCurrentPath(), platform::FromUtf8((folder_ / Name(0)).string()));
  }
  EXPECT_EQ(Log(0), "new run\r\n");
  for (int n = 1; n <= 10; ++n) EXPECT_EQ(Log(n), "run " + std::to_string(n - 1)) << Name(n);
  int files = 0;
  for (auto& e : fs::directory_iterator(folder_)) files += (void(e), 1);
  EXPECT_EQ(files, 11);  // the old number 10 is gone
}

TEST_F(LoggerTest, RotatesALonelyFileOneStep) {
  WriteBytes(folder_ / Name(3), "three");
  CKOVALogger logger(Folder());
  ASSERT_EQ(logger.Write(0, FALSE, L"x"), 0);
  EXPECT_EQ(Log(4), "three");
  for (int n : {1, 2, 3, 5}) EXPECT_FALSE(fs::exists(folder_ / Name(n))) << Name(n);
  EXPECT_EQ(Log(0), "x\r\n");
}

TEST_F(LoggerTest, RotationOnlyOncePerRunAndTruncates) {
  WriteBytes(folder_ / Name(0), "previous");
  CKOVALogger logger(Folder());
  logger.Write(0, FALSE, L"a");
  logger.Write(0, FALSE, L"b");
  EXPECT_EQ(Log(0), "a\r\nb\r\n");
  EXPECT_EQ(Log(1), "previous");
  EXPECT_FALSE(fs::exists(folder_ / Name(2)));
}

TEST_F(LoggerTest, FailedRotationLosesTheLineAndRetries) {
  WriteBytes(folder_ / Name(0), "previous");
  fs::create_directory(folder_ / Name(1));  // the rename target is in the way
  CKOVALogger logger(Folder());
  EXPECT_EQ(logger.Write(0, FALSE, L"lost"), 1);
  EXPECT_EQ(Log(0), "previous");
  fs::remove(folder_ / Name(1));
  EXPECT_EQ(logger.Write(0, FALSE, L"kept"), 0);
  EXPECT_EQ(Log(0), "kept\r\n");
  EXPECT_EQ(Log(1), "previous");
}

// A file that another writer still has open as its log (another process of
// ours) is never deleted, written over nor truncated by a rotation: it may
// move up a number, and its writer's lines still land in it there.
TEST_F(LoggerTest, RotationKeepsEveryFileAnotherWriterStillWrites) {
  struct Case {
    const char* name;
    std::set<int> live;                 // numbers another writer holds open
    std::map<int, std::string> after;   // number -> its text after the rotation
    std::map<int, int> liveMovesTo;     // live number -> where its writer's lines land
  };
  auto shifted = [](int dropped) {
    std::map<int, std::string> after;
    for (int n = 1; n <= 10; ++n) after[n] = n <= dropped ? "run " + std::to_string(n - 1) : "run " + std::to_string(n);
    return after;
  };
  std::map<int, std::string> allLive;
  for (int n = 1; n <= 10; ++n) allLive[n] = "run " + std::to_string(n);
  const std::vector<Case> cases = {
      {"number 10 is written: 09 goes instead", {10}, shifted(9), {{10, 10}}},
      {"numbers 10 and 09 are written: 08 goes", {9, 10}, shifted(8), {{9, 9}, {10, 10}}},
      {"number 00 is written: it moves up, 10 goes", {0}, shifted(10), {{0, 1}}},
      {"every number is written: nothing moves, 00 is appended to", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, allLive,
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}, {10, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    for (int n = 0; n <= 10; ++n) WriteBytes(folder_ / Name(n), "run " + std::to_string(n));
    std::map<int, int> writers;
    for (int n : c.live) {
      writers[n] = platform::OpenLogFileForAppending(platform::FromUtf8((folder_ / Name(n)).string()));
      ASSERT_GE(writers[n], 0);
    }
    {
      CKOVALogger logger(Folder());
      ASSERT_EQ(logger.Write(0, FALSE, L"new run"), 0);
    }
    for (const auto& [n, fd] : writers) {
      const std::string more = "+" + std::to_string(n);
      EXPECT_TRUE(platform::AppendToFile(fd, more.data(), more.size()));
      platform::CloseFileHandle(fd);
    }
    std::map<int, std::string> expected = c.after;
    expected[0] = c.live.size() == 11 ? "run 0new run\r\n" : "new run\r\n";
    for (const auto& [from, to] : c.liveMovesTo) expected[to] += "+" + std::to_string(from);
    for (const auto& [n, text] : expected) EXPECT_EQ(Log(n), text) << Name(n);
    EXPECT_FALSE(fs::exists(folder_ / Name(11)));
  }
}

// Two programs' logs in one folder rotate each on their own.
TEST_F(LoggerTest, EachPrefixRotatesOnItsOwn) {
  for (int n = 0; n <= 10; ++n) WriteBytes(folder_ / Name(n), "tool " + std::to_string(n));
  for (int run = 0; run < 12; ++run) {
    CKOVALogger logger(Folder(), CKOVALogger::kCommandLinePrefix);
    ASSERT_EQ(logger.Write(0, FALSE, L"run %d", run), 0);
  }
  for (int n = 0; n <= 10; ++n) EXPECT_EQ(Log(n), "tool " + std::to_string(n)) << Name(n);
  for (int n = 0; n <= 10; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "veskactl_%02d.log", n);
    EXPECT_EQ(ReadBytes(folder_ / name), "run " + std::to_string(11 - n) + "\r\n") << name;
  }
  EXPECT_FALSE(fs::exists(folder_ / "veskactl_11.log"));
}

TEST_F(LoggerTest, LineFormatAndTags) {
  CKOVALogger logger(Folder());
  logger.Info(L"[distribute]Copy File is succeeded.");
  logger.Warn(L"[w]%d", 2);
  logger.Error(L"[e]0x%08x", 0x1234);
  logger.Debug(L"[d]dropped");
  logger.Write(7, TRUE, L"odd level");
  logger.WriteBlankLine(FALSE);
  std::string text = Log();
  std::regex re(
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \\[INFO\\]\\[distribute\\]Copy File is succeeded\\.\r\n"
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \\[WARN\\]\\[w\\]2\r\n"
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \\[ERROR\\]\\[e\\]0x00001234\r\n"
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d odd level\r\n"
      "\r\n");
  EXPECT_TRUE(std::regex_match(text, re)) << text;
  logger.SetDebug(TRUE);
  logger.Debug(L"[d]kept");
  EXPECT_NE(Log().find(" [DEBUG][d]kept\r\n"), std::string::npos);
}

TEST_F(LoggerTest, WritesAnsiBytesWithReplacementCharacters) {
  CKOVALogger logger(Folder());
  ASSERT_EQ(logger.Write(0, FALSE, L"%s", L"配信\U0001F600x\u00E9"), 0);
  EXPECT_EQ(Log(), std::string("\x94\x7A\x90\x4D?x?\r\n"));
}

// A line's bytes are those of the whole line converted at once, in a burst
// or not, whether the code page keeps ASCII (CP932), shifts in and out
// (ISO-2022-JP) or keeps nothing of it (UTF-16, one byte order mark a line).
TEST_F(LoggerTest, ALineIsItsWholeTextInTheCodePage) {
  const std::wstring text = L"[ParseUpdateInfoFile]Add Element. key is \"配信\".ID is \"00ff\"";
  for (const char* page : {"CP932", "ISO-2022-JP", "UTF-16"}) {
    SCOPED_TRACE(page);
    platform::SetAnsiCodePage(page);
    const std::string line = platform::WideToAnsi(L"[INFO]" + text + L"\r\n");
    const std::string blank = platform::WideToAnsi(L"\r\n");
    fs::remove(folder_ / Name(0));
    CKOVALogger logger(Folder());
    logger.Write(1, FALSE, L"%s", text);
    {
      CKOVALogger::CBurst burst(&logger);
      logger.Write(1, FALSE, L"%s", text);
      logger.WriteBlankLine(FALSE);
    }
    EXPECT_EQ(Log(), line + line + blank);
  }
}

TEST_F(LoggerTest, PercentSignsInArgumentsSurvive) {
  CKOVALogger logger(Folder());
  logger.Write(0, FALSE, L"[get]%s", L"https://h/a%20b%d%s%%");
  logger.Write(0, FALSE, L"100%% %S", "n%d");
  EXPECT_EQ(Log(), "[get]https://h/a%20b%d%s%%\r\n100% n%d\r\n");
}

TEST_F(LoggerTest, MissingArgumentsAndDisabled) {
  CKOVALogger logger(Folder());
  EXPECT_EQ(logger.Write(0, FALSE, nullptr), 2);
  EXPECT_EQ(logger.Info(nullptr), 2);
  EXPECT_EQ(logger.WriteLine(0, FALSE, nullptr), 2);
  logger.SetEnabled(FALSE);
  EXPECT_EQ(logger.Write(0, FALSE, L"dropped"), 0);
  EXPECT_FALSE(fs::exists(folder_ / Name(0)));
  logger.SetEnabled(TRUE);
  EXPECT_EQ(CKOVALogger(L"").Write(0, FALSE, L"x"), 1);
}

TEST_F(LoggerTest, HttpDumpKeepsStatusDateAndLength) {
  CKOVALogger logger(Folder());
  EXPECT_EQ(logger.WriteHttpResponse(
                L"HTTP/1.1 200 OK\r\nDate: Tue, 15 Dec 2026 12:00:00 GMT\r\nContent-Type: application/x-cab\r\n"
                L"content-length: 9\r\nSet-Cookie: s=secret\r\n:odd\r\nContent-Length: 1234\r\n\r\n"),
            0);
  EXPECT_EQ(Log(),
            "----------Http Reponse Start----------\r\n"
            "HTTP/1.1 200 OK\r\n"
            "Date: Tue, 15 Dec 2026 12:00:00 GMT\r\n"
            "Content-Length: 1234\r\n"
            "----------Http Response End----------\r\n");
  EXPECT_EQ(logger.WriteHttpResponse(nullptr), 2);
  EXPECT_EQ(logger.GetHttpHeaderName(L"Date: x"), L"Date");
  EXPECT_EQ(logger.GetHttpHeaderName(L":x"), L"");
  EXPECT_EQ(logger.GetHttpHeaderName(L"no colon"), L"");
}

TEST_F(LoggerTest, LinesOfTwoThreadsNeverMix) {
  CKOVALogger logger(Folder());
  logger.Write(0, FALSE, L"first");  // opened before the threads start
  std::wstring a(300, L'a'), b(300, L'b');
  auto writer = [&](const std::wstring& text) {
    for (int i = 0; i < 500; ++i) logger.Write(0, FALSE, L"%s", text);
  };
  std::thread t1(writer, a), t2(writer, b);
  t1.join();
  t2.join();
  std::istringstream in(Log());
  std::string line;
  int count = 0;
  std::string la = std::string(300, 'a') + "\r", lb = std::string(300, 'b') + "\r";
  std::getline(in, line);
  while (std::getline(in, line)) {
    ASSERT_TRUE(line == la || line == lb) << line.substr(0, 40);
    ++count;
  }
  EXPECT_EQ(count, 1000);
}

// A burst gathers its thread's lines: nothing reaches the file until 64 KiB
// have gathered, a warning or error comes, or the burst ends; the bytes and
// their order are those of the same lines written one by one, and another
// thread's lines are not held back.
TEST_F(LoggerTest, BurstWritesTheSameLinesInPieces) {
  CKOVALogger plain(Folder());
  auto lines = [](CKOVALogger& logger) {
    for (int i = 0; i < 3; ++i) logger.Write(0, FALSE, L"[ParseUpdateInfoFile]Add Element. key is \"k\".ID is \"%d\"", i);
  };
  lines(plain);
  plain.Write(2, FALSE, L"[w]warned");
  const std::string expected = Log();
  fs::remove(folder_ / Name(0));

  CKOVALogger logger(Folder());
  logger.Write(0, FALSE, L"[open]");  // opens the file
  const std::size_t opened = Log().size();
  {
    CKOVALogger::CBurst burst(&logger);
    CKOVALogger::CBurst inner(&logger);  // inside another: does nothing of its own
    lines(logger);
    EXPECT_EQ(Log().size(), opened) << "gathered, not written";
    std::thread other([&] { logger.Write(0, FALSE, L"[other thread]"); });
    other.join();
    EXPECT_EQ(Log().substr(opened), "[other thread]\r\n");
    logger.Write(2, FALSE, L"[w]warned");  // a warning writes what has gathered, then itself
    EXPECT_EQ(Log().substr(opened + 16), expected);
    for (int i = 0; i < 2000; ++i) logger.Write(0, FALSE, L"%s", std::wstring(60, L'x'));
    const std::size_t written = Log().size() - opened - 16 - expected.size();
    EXPECT_GE(written, 64u * 1024) << "written once 64 KiB have gathered";
    EXPECT_LT(written, 2000u * 62);
  }
  EXPECT_EQ(Log().size(), opened + 16 + expected.size() + 2000u * 62) << "the rest when the burst ends";
  CKOVALogger::CBurst none(nullptr);
  logger.Write(0, FALSE, L"[after]");
  EXPECT_EQ(Log().substr(Log().size() - 9), "[after]\r\n");
}

// A holding burst writes nothing, not even an error, until its lines are
// taken and written; what is not taken is written when it ends.
TEST_F(LoggerTest, HeldLinesAreWrittenWhereTheyAreHandedOver) {
  CKOVALogger logger(Folder());
  logger.Write(0, FALSE, L"[open]");
  std::string held;
  std::thread ahead([&] {
    CKOVALogger::CBurst hold(&logger, CKOVALogger::CBurst::Hold);
    logger.Write(0, FALSE, L"[ahead] 1");
    logger.Write(3, FALSE, L"[ahead] failed");
    held = hold.Take();
    logger.Write(0, FALSE, L"[ahead] late");  // not taken: written when the burst ends
  });
  ahead.join();
  EXPECT_EQ(Log(), "[open]\r\n[ahead] late\r\n");
  logger.Write(0, FALSE, L"[in turn]");
  EXPECT_EQ(logger.WriteHeld(held), 0);
  EXPECT_EQ(Log(), "[open]\r\n[ahead] late\r\n[in turn]\r\n[ahead] 1\r\n[ERROR][ahead] failed\r\n");
}

// The set of logged header names is fixed when the logger is made, so the
// first dumps of a fresh logger may come from several threads at once.
TEST_F(LoggerTest, FirstHttpDumpsFromSeveralThreads) {
  for (int round = 0; round < 200; ++round) {
    CKOVALogger logger(Folder());
    logger.SetEnabled(FALSE);  // the header choice only, without the file
    std::latch start(4);
    std::atomic<int> wrong{0};
    auto reader = [&] {
      start.arrive_and_wait();
      for (const wchar_t* name : {L"Date", L"Content-Length", L"Content-Type", L"date", L""}) {
        const bool logged = std::wstring(name) == L"Date" || std::wstring(name) == L"Content-Length";
        if ((logger.IsLoggedHttpHeader(name) != FALSE) != logged) ++wrong;
      }
    };
    std::thread t[4] = {std::thread(reader), std::thread(reader), std::thread(reader), std::thread(reader)};
    for (auto& x : t) x.join();
    ASSERT_EQ(wrong.load(), 0) << "round " << round;
  }
}

class AppServicesLogTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetAnsiCodePage("CP932"); }
  veska_test::TestRoot root_;
};

TEST_F(AppServicesLogTest, TitleBlockIsLiteral) {
  CKOVAManagerAppServices app;
  EXPECT_EQ(app.LogTitle(nullptr), 2);
  EXPECT_EQ(app.LogTitle(L"100% %s Proccess"), 0);
  app.LogBlankLine(FALSE);
  std::wstring path = app.GetLogger()->GetCurrentPath();
  EXPECT_EQ(ReadBytes(platform::ToUtf8(path)),
            "\r\n" + std::string(80, '/') + "\r\n//100% %s Proccess\r\n\r\n\r\n");
  EXPECT_NE(path.find(L"/user/data/Corvane/TavrinOnlineUpdateNR/Manager/Log/veskam_00.log"), std::wstring::npos);
}

TEST_F(AppServicesLogTest, ShorthandsGoThroughTheCurrentApplication) {
  EXPECT_EQ(LogInfo(L"[x]no app"), 0);  // nothing installed: a no-op
  CKOVAManagerAppServices app;
  CKOVAApp::SetCurrent(&app);
  EXPECT_EQ(LogInfo(L"[x]%s", L"50%"), 0);
  EXPECT_EQ(LogWrite(0, FALSE, L"plain"), 0);
  std::string text = ReadBytes(platform::ToUtf8(app.GetLogger()->GetCurrentPath()));
  EXPECT_NE(text.find("[INFO][x]50%\r\nplain\r\n"), std::string::npos) << text;
  CKOVAApp::SetCurrent(nullptr);
}

TEST_F(AppServicesLogTest, NoLoggerWhileTheFolderIsUnavailableThenRetried) {
  fs::path blocker = root_.path() / "user/data/Corvane";
  fs::create_directories(blocker.parent_path());
  WriteBytes(blocker, "a file where a folder belongs");
  CKOVAManagerAppServices app;
  EXPECT_EQ(app.GetLogger(), nullptr);
  EXPECT_EQ(app.LogInfo(L"lost"), 0);
  EXPECT_EQ(app.LogTitle(L"lost"), 0);
  fs::remove(blocker);
  ASSERT_NE(app.GetLogger(), nullptr);
  EXPECT_EQ(app.GetLogger(), app.GetLogger());
}

}  // namespace
