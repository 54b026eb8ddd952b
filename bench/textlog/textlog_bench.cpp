// Formatting, ANSI conversion and log lines, side by side with the C library
// (swprintf, iconv with a cached descriptor, fwrite + fflush, or fwrite
// alone for lines gathered into large writes). Prints the
// ratio reference/ours for each pair.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <filesystem>
#include <map>
#include <string>

#include "common/base/kova_logger.h"
#include "platform/codepage.h"
#include "platform/strformat.h"

namespace {

const std::wstring kName = L"Tavrin_Update_Module_配信.exe";
// Mixes ASCII with Japanese text, so the conversion meets both one-byte and two-byte CP932
// characters in a single string.
const std::wstring kLine = L"[distribute]モジュール 0123456789abcdef をコピーしました。 Copy File is succeeded.";
// ASCII alone, where one character becomes one byte; compared with kLine it shows what the
// two-byte characters cost.
const std::wstring kAscii = L"[CKOVAManagerMainWindow::processSearchUpdateInfo]Start Thread. result=0 count=12";

void BM_Format_Ours(benchmark::State& state) {
  std::uint64_t id = 0x0123456789abcdefULL;
  for (auto _ : state) {
    // Format takes the std::wstring itself for %s and the I64 prefix for a 64-bit value, where
    // swprintf below needs %ls with c_str() and ll. The id fills its 16 digits and 35 prints as
    // 0x00000023, so both sides have the same text to produce.
    std::wstring s = platform::Format(L"[distribute]%s id=%016I64x size=%d rc=0x%08x", kName, id, 123456, 35);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Format_Ours);

void BM_Format_Swprintf(benchmark::State& state) {
  unsigned long long id = 0x0123456789abcdefULL;
  for (auto _ : state) {
    wchar_t buf[256];
    int n = std::swprintf(buf, 256, L"[distribute]%ls id=%016llx size=%d rc=0x%08x", kName.c_str(), id, 123456, 35);
    // swprintf returns a negative number when the text does not fit the 256 characters, and that
    // becomes an empty string here. Copying into a std::wstring makes this side pay for a string
    // object too, as Format does.
    std::wstring s(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Format_Swprintf);

std::string IconvOnce(iconv_t cd, const std::wstring& text) {
  // CP932 needs at most two bytes per character, so this room is enough. Ten ASCII characters get
  // 36 bytes; iconv writes 10 and leaves outLeft at 26, and the resize below cuts the string to 36
  // - 26 = 10.
  std::string out(text.size() * 2 + 16, '\0');
  // iconv takes a non-const pointer to its input pointer but does not write to the text, hence the
  // cast. It advances in and dst and counts both lengths down, so these are local copies.
  char* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
  std::size_t inLeft = text.size() * sizeof(wchar_t);
  char* dst = out.data();
  std::size_t outLeft = out.size();
  iconv(cd, &in, &inLeft, &dst, &outLeft);
  out.resize(out.size() - outLeft);
  return out;
}

void BM_Ansi_Ours(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::WideToAnsi(kLine));
}
BENCHMARK(BM_Ansi_Ours);

void BM_Ansi_Iconv(benchmark::State& state) {
  // UTF-32LE is the layout of wchar_t on little-endian Linux, and naming the byte order keeps
  // iconv from looking for a byte order mark. The descriptor is opened before the timed loop, so
  // its cost is not counted.
  iconv_t cd = iconv_open("CP932", "UTF-32LE");
  for (auto _ : state) benchmark::DoNotOptimize(IconvOnce(cd, kLine));
  iconv_close(cd);
}
BENCHMARK(BM_Ansi_Iconv);

void BM_AsciiLine_Ours(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::WideToAnsi(kAscii));
}
BENCHMARK(BM_AsciiLine_Ours);

void BM_AsciiLine_Iconv(benchmark::State& state) {
  iconv_t cd = iconv_open("CP932", "UTF-32LE");
  for (auto _ : state) benchmark::DoNotOptimize(IconvOnce(cd, kAscii));
  iconv_close(cd);
}
BENCHMARK(BM_AsciiLine_Iconv);

std::string TempFolder() {
  // mkdtemp replaces the X characters in place, so this must be a writable array. The result is
  // copied into the returned string before the array goes out of scope.
  char tmpl[] = "/tmp/veska-bench-XXXXXX";
  const char* made = ::mkdtemp(tmpl);
  return made ? made : "/tmp";
}

void BM_LogLine_Ours(benchmark::State& state) {
  std::string folder = TempFolder();
  {
    CKOVALogger logger(platform::FromUtf8(folder));
    for (auto _ : state) logger.Info(L"[distribute]%s id=%016I64x", kName, 0x0123456789abcdefULL);
  }
  // The inner block has ended by now, so the logger is destroyed before its folder is deleted.
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LogLine_Ours);

// A log line as the C library makes it: the stamp by strftime (the format's
// first %ls), the line by swprintf, its bytes by iconv.
template <class... A>
std::string StdioLogLine(iconv_t cd, const wchar_t* format, A... args) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  wchar_t stamp[64];
  std::wcsftime(stamp, 64, L"%Y/%m/%d %H:%M:%S ", &tm);
  wchar_t buf[512];
  // The stamp is always the first argument, so a format passed in must start with %ls and the
  // arguments after it must match the rest. A line that does not fit 512 characters gives a
  // negative count and an empty result.
  const int n = std::swprintf(buf, 512, format, stamp, args...);
  return IconvOnce(cd, std::wstring(buf, n > 0 ? static_cast<std::size_t>(n) : 0));
}

// The same line built with the C library: strftime, swprintf, iconv, then
// fwrite and fflush per line.
void BM_LogLine_Stdio(benchmark::State& state) {
  std::string folder = TempFolder();
  std::FILE* f = std::fopen((folder + "/x.log").c_str(), "wb");
  iconv_t cd = iconv_open("CP932", "UTF-32LE");
  for (auto _ : state) {
    const std::string bytes =
        StdioLogLine(cd, L"%ls[INFO][distribute]%ls id=%016llx\r\n", kName.c_str(), 0x0123456789abcdefULL);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Hands every line to the system at once. This is the difference from BM_GatheredLine_Stdio,
    // which leaves the flushing to its buffer.
    std::fflush(f);
  }
  iconv_close(cd);
  std::fclose(f);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LogLine_Stdio);

// A search's line per module, gathered by a burst and written in 64 KiB
// pieces, next to the same line through a buffered stdio stream.
void BM_GatheredLine_Ours(benchmark::State& state) {
  std::string folder = TempFolder();
  {
    CKOVALogger logger(platform::FromUtf8(folder));
    const std::wstring key = L"benchkey00";
    // Declared after the logger, so it is destroyed first, while the logger it points to still
    // exists. Both go at the end of the inner block, after the timed loop.
    const CKOVALogger::CBurst burst(&logger);
    std::uint64_t id = 0x0003000000000000ULL;
    for (auto _ : state)
      logger.Info(L"[ParseUpdateInfoFile]Add Element. key is \"%s\".ID is \"%016I64x\"", key, id++);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_GatheredLine_Ours);

void BM_GatheredLine_Stdio(benchmark::State& state) {
  std::string folder = TempFolder();
  std::FILE* f = std::fopen((folder + "/x.log").c_str(), "wb");
  // Must come before the first write to the stream. The line below is 106 bytes with its line end,
  // so the 65,536-byte buffer goes out about once every 618 lines.
  std::setvbuf(f, nullptr, _IOFBF, 64 * 1024);
  iconv_t cd = iconv_open("CP932", "UTF-32LE");
  unsigned long long id = 0x0003000000000000ULL;
  for (auto _ : state) {
    const std::string bytes = StdioLogLine(
        cd, L"%ls[INFO][ParseUpdateInfoFile]Add Element. key is \"%ls\".ID is \"%016llx\"\r\n", L"benchkey00", id++);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
  }
  iconv_close(cd);
  // Writes whatever is left in the buffer; this happens after the loop and is not part of the
  // measured time.
  std::fclose(f);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_GatheredLine_Stdio);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Aggregates such as mean and median are left out by the run type. The entry is overwritten
      // each time, so with repetitions the last one reported counts. The time is per iteration.
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) times[r.run_name.function_name] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  // Selects for WideToAnsi the same code page that the iconv descriptors name, so both sides
  // convert to the same encoding. It has to be set before the benchmarks run.
  platform::SetAnsiCodePage("CP932");
  ::setenv("TZ", "Asia/Tokyo", 1);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::pair<const char*, const char*> pairs[] = {{"BM_Format_Ours", "BM_Format_Swprintf"},
                                                       {"BM_Ansi_Ours", "BM_Ansi_Iconv"},
                                                       {"BM_AsciiLine_Ours", "BM_AsciiLine_Iconv"},
                                                       {"BM_LogLine_Ours", "BM_LogLine_Stdio"},
                                                       {"BM_GatheredLine_Ours", "BM_GatheredLine_Stdio"}};
  for (const auto& [ours, ref] : pairs) {
    auto o = reporter.times.find(ours);
    auto r = reporter.times.find(ref);
    // A benchmark left out by a filter on the command line has no entry, and its pair is then
    // skipped. With 300 ns for the reference and 200 ns for ours the ratio printed is 1.50.
    if (o != reporter.times.end() && r != reporter.times.end() && o->second > 0) {
      std::printf("ratio %s/%s (CPU time): %.2f (%s)\n", ref, ours, r->second / o->second,
                  r->second >= o->second ? "ours is as fast or faster" : "ours is slower");
    }
  }
  benchmark::Shutdown();
  return 0;
}
