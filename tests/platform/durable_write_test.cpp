// Every way the layer puts a file in another's place syncs the new file
// before the rename and the folder after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/durable.h"
#include "platform/fileutil.h"
#include "platform/folder_copy.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/temp_file.h"
#include "support/test_root.h"

namespace fs = std::filesystem;

namespace {

// Runs six replace operations through one parameterised test and judges each by sync counters, not
// by the contents left behind. An entry pairs a name with a callable, which gets an empty work
// folder, makes the target exist and replaces it. The test reads the counters around the callable
// and requires both file and folder syncs to have grown.
struct WriterCase {
  const char* name;
  // Replaces a file (or folder) below dir; true when it worked.
  std::function<bool(const fs::path& dir)> replace;
};

void Put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

const WriterCase kWriters[] = {
    {"TempFileCommit",
     [](const fs::path& dir) {
       Put(dir / "t.dat", "old");
       platform::CTempFile temp;
       // Each step returns 0 on success, and the chain stops at the first failure. Commit gets a
       // bare name here, not a full path.
       return temp.Create(dir.wstring()) == 0 && temp.Write("new", 3) == 0 && temp.Commit(L"t.dat", true) == 0;
     }},
    {"WriteFileAtomically",
     [](const fs::path& dir) {
       Put(dir / "a.dat", "old");
       return platform::WriteFileAtomically((dir / "a.dat").wstring(), "new", 3);
     }},
    {"CopyFileReplacing",
     [](const fs::path& dir) {
       Put(dir / "src", "new");
       Put(dir / "dst", "old");
       return platform::CopyFileReplacing((dir / "src").wstring(), (dir / "dst").wstring()) == 0;
     }},
    {"CopyFolderReplacingFlushed",
     [](const fs::path& dir) {
       fs::create_directories(dir / "from/sub");
       Put(dir / "from/sub/f", "new");
       fs::create_directories(dir / "to");
       // The target folder already exists, so the copy has something to replace.
       return platform::CopyFolderReplacing((dir / "from").wstring(), (dir / "to").wstring(), true) == 0;
     }},
    {"HiveWrite",
     [](const fs::path&) {
       platform::RegValue v;
       v.type = REG_DWORD;
       v.data = {1, 0, 0, 0};
       // The folder argument goes unused because a registry key names no path. The second write
       // finds the value already stored.
       return platform::RegWriteValue(HKEY_CURRENT_USER, L"Software\\Durable", L"V", v) == 0 &&
              platform::RegWriteValue(HKEY_CURRENT_USER, L"Software\\Durable", L"V", v) == 0;
     }},
    {"ProfileWrite",
     [](const fs::path& dir) {
       const std::wstring ini = (dir / "p.ini").wstring();
       // The first write leaves K=1 in p.ini, so the second one has to change an existing file.
       return WritePrivateProfileStringW(L"S", L"K", L"1", ini.c_str()) &&
              WritePrivateProfileStringW(L"S", L"K", L"2", ini.c_str());
     }},
};

class DurableWrite : public ::testing::TestWithParam<WriterCase> {};

TEST_P(DurableWrite, SyncsTheFileAndItsFolder) {
  veska_test::TestRoot root;
  const fs::path dir = root.path() / "work";
  fs::create_directories(dir);
  const platform::DurableSyncCounts before = platform::GetDurableSyncCounts();
  ASSERT_TRUE(GetParam().replace(dir));
  const platform::DurableSyncCounts after = platform::GetDurableSyncCounts();
  // A lower bound, since the hive and profile entries write twice and may sync more than once.
  EXPECT_GE(after.files - before.files, 1u);
  EXPECT_GE(after.folders - before.folders, 1u);
}

INSTANTIATE_TEST_SUITE_P(Writers, DurableWrite, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

}  // namespace
