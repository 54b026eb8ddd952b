// The delivery record: a module folder is left unread only while every
// entry is as recorded and the cache still holds the same files; a
// rewrite that keeps size and time is seen by the change time on a local
// folder; a damaged, cut, foreign or linked record is never believed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/delivery_record.h"
#include "platform/strformat.h"
#include "support/test_files.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;

using platform::CDeliveryFolder;
using platform::CDeliveryRecord;
using veska_test::WriteBytes;

std::wstring W(const fs::path& p) { return platform::FromUtf8(p.string()); }

class DeliveryRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const fs::path& top : {cache_, delivery_}) {
      WriteBytes(top / "m1/Setup.exe", std::string(3000, 'a'));
      WriteBytes(top / "m1/sub/readme.txt", "read me");
      WriteBytes(top / "m2/Setup.exe", std::string(200, 'b'));
    }
    ASSERT_EQ(cacheFolder_.Open(W(cache_)), ERROR_SUCCESS);
    ASSERT_EQ(folder_.Open(W(delivery_)), ERROR_SUCCESS);
  }
  // A record of both modules as they are now, written and read back.
  CDeliveryRecord Recorded() {
    CDeliveryRecord record(W(delivery_), platform::StatTrustOf(folder_));
    EXPECT_TRUE(record.RecordModule(folder_, cacheFolder_, L"m1"));
    EXPECT_TRUE(record.RecordModule(folder_, cacheFolder_, L"m2"));
    EXPECT_EQ(record.Save(W(records_)), ERROR_SUCCESS);
    CDeliveryRecord read;
    EXPECT_TRUE(CDeliveryRecord::Load(W(records_), W(delivery_), platform::StatTrustOf(folder_), &read));
    return read;
  }
  fs::path RecordFile() const { return records_ / platform::ToUtf8(CDeliveryRecord::FileName(W(delivery_))); }
  bool Unchanged(const CDeliveryRecord& record, const wchar_t* id) {
    return record.Unchanged(folder_, cacheFolder_, id, /*ownersMatter=*/true);
  }

  veska_test::TestRoot root_;
  const fs::path cache_ = root_.path() / "cache", delivery_ = root_.path() / "delivery",
                 records_ = root_.path() / "records";
  CDeliveryFolder cacheFolder_, folder_;
};

// Each change a client can make to a delivered module folder (or the run
// to the cache) makes that module, and only it, count as changed.
TEST_F(DeliveryRecordTest, AnyChangeToAModuleFolderOrItsCacheFilesIsSeen) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& delivery, const fs::path& cache)> change;
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}},
      {"a file removed", [](const fs::path& d, const fs::path&) { fs::remove(d / "m1/sub/readme.txt"); }},
      {"a file added", [](const fs::path& d, const fs::path&) { WriteBytes(d / "m1/extra", "x"); }},
      {"a folder added", [](const fs::path& d, const fs::path&) { fs::create_directory(d / "m1/more"); }},
      {"a link added", [](const fs::path& d, const fs::path&) { fs::create_symlink("/etc/passwd", d / "m1/l"); }},
      {"a file cut", [](const fs::path& d, const fs::path&) { fs::resize_file(d / "m1/Setup.exe", 10); }},
      {"a file replaced by a link",
       [](const fs::path& d, const fs::path& c) {
         fs::remove(d / "m1/Setup.exe");
         fs::create_symlink(c / "m1/Setup.exe", d / "m1/Setup.exe");
       }},
      {"a byte changed", [](const fs::path& d, const fs::path&) { WriteBytes(d / "m1/Setup.exe", std::string(3000, 'c')); }},
      {"the same bytes written anew",
       [](const fs::path& d, const fs::path&) { WriteBytes(d / "m1/Setup.exe", std::string(3000, 'a')); }},
      {"a byte changed in the cache",
       [](const fs::path&, const fs::path& c) { WriteBytes(c / "m1/Setup.exe", std::string(3000, 'z')); }},
      {"a file added to the cache", [](const fs::path&, const fs::path& c) { WriteBytes(c / "m1/new", "n"); }},
      {"the module folder replaced by a copy",
       [](const fs::path& d, const fs::path&) {
         fs::copy(d / "m1", d / "copy", fs::copy_options::recursive);
         fs::remove_all(d / "m1");
         fs::rename(d / "copy", d / "m1");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(cache_);
    fs::remove_all(delivery_);
    SetUp();
    const CDeliveryRecord record = Recorded();
    // The times of the changes differ from the recorded ones even on a
    // file system with coarse times.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.change(delivery_, cache_);
    EXPECT_EQ(Unchanged(record, L"m1"), std::string(c.what) == "nothing");
    EXPECT_TRUE(Unchanged(record, L"m2"));
  }
}

// A client rewrites a file keeping its size and modification time (touch
// -r): its change time and the folder's own times give it away on a local
// folder.
TEST_F(DeliveryRecordTest, ARewriteThatKeepsSizeAndTimeIsSeenOnALocalFolder) {
  const CDeliveryRecord record = Recorded();
  ASSERT_TRUE(record.Trust().changeTime && record.Trust().inode);
  const fs::path file = delivery_ / "m2/Setup.exe";
  struct stat before;
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  WriteBytes(file, std::string(200, 'X'));
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);  // what touch -r does
  struct stat after;
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_FALSE(Unchanged(record, L"m2"));
  EXPECT_TRUE(Unchanged(record, L"m1"));
}

// The record file damaged in any way, or another folder's, or a link to a
// good one: Load finds no record (every module is compared in full) and
// the next Save replaces it with a regular file.
TEST_F(DeliveryRecordTest, ADamagedForeignOrLinkedRecordIsNeverBelieved) {
  (void)Recorded();
  const std::string good = veska_test::ReadBytes(RecordFile());
  ASSERT_FALSE(good.empty());
  // The same folders under another name: a good record of another folder.
  const fs::path other = root_.path() / "other";
  fs::copy(delivery_, other, fs::copy_options::recursive);
  CDeliveryRecord otherRecord(W(other), platform::StatTrustOf(folder_));
  CDeliveryFolder otherFolder;
  ASSERT_EQ(otherFolder.Open(W(other)), ERROR_SUCCESS);
  ASSERT_TRUE(otherRecord.RecordModule(otherFolder, cacheFolder_, L"m1"));
  ASSERT_EQ(otherRecord.Save(W(records_)), ERROR_SUCCESS);
  const fs::path otherFile = records_ / platform::ToUtf8(CDeliveryRecord::FileName(W(other)));

  std::string flipped = good;
  flipped[good.find("Setup.exe") - 3] ^= 1;  // a digit of a hash
  std::string reSummed = good;              // a changed line without its checksum fixed
  reSummed.replace(reSummed.find("trust 1 1"), 9, "trust 0 0");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
  };
  const Case cases[] = {
      {"missing", [](const fs::path& f) { fs::remove(f); }},
      {"empty", [](const fs::path& f) { WriteBytes(f, ""); }},
      {"cut", [&](const fs::path& f) { WriteBytes(f, good.substr(0, good.size() / 2)); }},
      {"cut before its last line end", [&](const fs::path& f) { WriteBytes(f, good.substr(0, good.size() - 1)); }},
      {"a byte changed", [&](const fs::path& f) { WriteBytes(f, flipped); }},
      {"a line changed", [&](const fs::path& f) { WriteBytes(f, reSummed); }},
      {"another folder's", [&](const fs::path& f) { fs::copy_file(otherFile, f, fs::copy_options::overwrite_existing); }},
      {"a link to a good copy",
       [&](const fs::path& f) {
         WriteBytes(root_.path() / "good-copy", good);
         fs::remove(f);
         fs::create_symlink(root_.path() / "good-copy", f);
       }},
      {"a folder", [](const fs::path& f) {
         fs::remove(f);
         fs::create_directory(f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant(RecordFile());
    CDeliveryRecord read;
    EXPECT_FALSE(CDeliveryRecord::Load(W(records_), W(delivery_), platform::StatTrustOf(folder_), &read));
    EXPECT_TRUE(read.Modules().empty());
    EXPECT_FALSE(Unchanged(read, L"m1"));
    if (fs::is_directory(fs::symlink_status(RecordFile()))) fs::remove(RecordFile());
    (void)Recorded();  // written anew: a regular file again, believed again
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(RecordFile())));
    EXPECT_EQ(veska_test::ReadBytes(root_.path() / "good-copy"), fs::exists(root_.path() / "good-copy") ? good : "");
  }
  // A record made where the stat showed other things (a share) is not
  // believed where it shows more.
  CDeliveryRecord read;
  EXPECT_FALSE(CDeliveryRecord::Load(W(records_), W(delivery_), {}, &read));
}

// Names with spaces, line ends, '%' and non-ASCII letters survive the text form.
TEST_F(DeliveryRecordTest, AnyFileNameSurvivesTheTextForm) {
  for (const char* name : {"a b", "line\nend", "100%", "テスト.txt", "tab\tx"}) {
    WriteBytes(cache_ / "m2" / name, name);
    WriteBytes(delivery_ / "m2" / name, name);
  }
  const CDeliveryRecord record = Recorded();
  EXPECT_EQ(record.Modules().at(L"m2").size(), 6u);
  EXPECT_TRUE(Unchanged(record, L"m2"));
  CDeliveryRecord parsed;
  ASSERT_TRUE(CDeliveryRecord::Parse(record.Text(), W(delivery_), &parsed));
  EXPECT_EQ(parsed.Text(), record.Text());
}

}  // namespace
