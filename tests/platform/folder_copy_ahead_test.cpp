// Folder copies made ahead on a worker thread and taken, in order, by the
// caller that publishes them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/folder_copy_ahead.h"
#include "platform/strformat.h"
#include "support/test_files.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;

using veska_test::FileTree;
using veska_test::WriteBytes;

std::wstring W(const fs::path& p) { return platform::FromUtf8(p.string()); }

int TempEntries(const std::vector<fs::path>& folders) {
  int n = 0;
  for (const fs::path& dir : folders) {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) n += e.path().filename().string().rfind("VSK", 0) == 0;
  }
  return n;
}

// Waits (up to a minute) until the worker has staged count copies.
bool WaitForStaged(const std::vector<fs::path>& folders, int count) {
  for (int i = 0; i < 6000; ++i) {
    if (TempEntries(folders) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class FolderCopyAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* m : {"m1", "m2"}) WriteBytes(root_.path() / "cache" / m / "Setup.exe", std::string(70000, m[1]));
    WriteBytes(root_.path() / "cache/m2/sub/readme.txt", "readme");
    for (const char* f : {"d1", "d2"}) {
      folders_.push_back(root_.path() / f);
      fs::create_directories(folders_.back());
    }
    for (const fs::path& folder : folders_)
      for (const char* m : {"m1", "m2"}) jobs_.push_back({W(root_.path() / "cache" / m), W(folder / m)});
  }
  fs::path Cache(const std::wstring& to) const { return root_.path() / "cache" / fs::path(platform::ToUtf8(to)).filename(); }

  veska_test::TestRoot root_;
  std::vector<fs::path> folders_;
  std::vector<platform::CFolderCopyAhead::Job> jobs_;
};

// Taken in order, every copy comes ready-made and takes its target's name
// on Commit only; nothing is left under a temp name.
TEST_F(FolderCopyAheadTest, CopiesMadeAheadArePublishedByTheCaller) {
  WriteBytes(folders_[0] / "m1/stale.txt", "old delivery");
  platform::CFolderCopyAhead ahead(jobs_, jobs_.size());
  ASSERT_TRUE(WaitForStaged(folders_, static_cast<int>(jobs_.size())));
  // Staged, not published: the old folder is still whole, the others absent.
  EXPECT_EQ(FileTree(folders_[0] / "m1"), (std::map<std::string, std::string>{{"stale.txt", "old delivery"}}));
  EXPECT_FALSE(fs::exists(folders_[1] / "m2"));
  for (const auto& job : jobs_) {
    auto copy = ahead.Take(job.from, job.to);
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->Commit(), ERROR_SUCCESS);
    EXPECT_EQ(FileTree(platform::ToUtf8(job.to)), FileTree(Cache(job.to)));
  }
  EXPECT_EQ(ahead.Served(), jobs_.size());
  EXPECT_FALSE(ahead.Take(jobs_[0].from, jobs_[0].to)) << "taken twice";
  EXPECT_EQ(TempEntries(folders_), 0);
}

// What the caller does not take is removed: jobs it passed over, copies
// left when it stops, and the worker never starts a job the caller asked
// for before it (the caller copies that one itself).
TEST_F(FolderCopyAheadTest, CopiesNotTakenAreRemoved) {
  struct Case {
    const char* name;
    std::size_t maxAhead;
    std::vector<std::size_t> taken;  // indexes of jobs_ taken, in order
    std::size_t waitStaged;          // staged copies to wait for first
    std::size_t served;
  };
  const std::vector<Case> cases = {
      {"passed over", 4, {2, 3}, 4, 2},
      {"stopped with copies waiting", 4, {0}, 4, 1},
      {"asked before the worker got there", 1, {0, 3}, 1, 1},
      {"nothing taken", 2, {}, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& folder : folders_) {
      fs::remove_all(folder);
      fs::create_directories(folder);
    }
    {
      platform::CFolderCopyAhead ahead(jobs_, c.maxAhead);
      ASSERT_TRUE(WaitForStaged(folders_, static_cast<int>(c.waitStaged)));
      for (std::size_t k : c.taken) {
        auto copy = ahead.Take(jobs_[k].from, jobs_[k].to);
        if (copy) {
          ASSERT_EQ(copy->Commit(), ERROR_SUCCESS);
        }
      }
      EXPECT_EQ(ahead.Served(), c.served);
    }
    EXPECT_EQ(TempEntries(folders_), 0);
    std::size_t published = 0;
    for (const auto& job : jobs_) published += fs::exists(platform::ToUtf8(job.to));
    EXPECT_EQ(published, c.served);
  }
}

// A copy the worker cannot make (its delivery folder is missing) is left
// to the caller.
TEST_F(FolderCopyAheadTest, AFailedCopyIsLeftToTheCaller) {
  fs::remove_all(folders_[1]);
  platform::CFolderCopyAhead ahead(jobs_, jobs_.size());
  for (std::size_t k = 0; k < jobs_.size(); ++k) {
    auto copy = ahead.Take(jobs_[k].from, jobs_[k].to);
    if (k >= 2) {
      EXPECT_FALSE(copy) << k;
    }
  }
  EXPECT_EQ(TempEntries({folders_[0]}), 0);
}

}  // namespace
