// Reads arbitrary bytes as a downloaded and as a cached update-information
// file, and formats every element read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "common/updateinfo/update_info_file.h"
#include "common/updateinfo/url_type_map.h"

namespace {

// Stores each input in one file that is overwritten every time, in a folder made once per process,
// and hands it to both entry points of the reader with Use as the element callback. If mkdtemp
// fails, the file goes straight into /tmp.
const std::string& Folder() {
  static const std::string folder = [] {
    char tmpl[] = "/tmp/fuzz-update-info-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    return std::string(made ? made : "/tmp");
  }();
  return folder;
}

void Use(const CUpdateInfoElement& e) {
  std::wstring s;
  e.FormatLastWriteTime(s);
  s = e.GetIdText();
  s = e.GetDeliveryValueName();
  for (std::size_t i = 0; i < e.GetTargetCount(); ++i) s = e.GetTarget(i).GetVersion();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so the map is built on the first input and then shared by later ones.
  static CURLTypeMap map{CURLHostSettings::Defaults()};
  const std::string path = Folder() + "/nr_fuzz.tbl";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  // Widening byte by byte is right only while the path is plain ASCII.
  const std::wstring wpath(path.begin(), path.end());
  CUpdateInfoFileReader::ParseUpdateInfoFile(wpath, L"fuzz", L"Caption", L"App", &map, Use);
  CUpdateInfoFileReader::ReadFile(wpath, true, L"fuzz", L"Caption", L"App", &map, Use);
  return 0;
}
