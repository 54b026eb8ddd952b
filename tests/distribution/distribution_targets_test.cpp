// The delivery folders in VESKAManagerSettings.ini: the compacted list, what
// is written back, the file's access, failures, and the record of delivered
// modules that a change of folders resets.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/registry_keys.h"
#include "common/base/result_codes.h"
#include "common/base/settings.h"
#include "manager/distribution/distribution_target_manager.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/strformat.h"
#include "support/test_app.h"
#include "support/test_files.h"
#include "support/test_root.h"

namespace fs = std::filesystem;
using Folders = std::vector<std::wstring>;

namespace {

// Drives the delivery folder manager over real ini files under a test root, from raw keys up to
// the folder dialog. Store and Stored go straight to the FOLDER keys, past the manager, while
// Loaded reads through a fresh manager, so results come from disk and not from the object that
// wrote them. A null path in the manager's calls means the file at settings, which the fixture
// looks up but does not create. The tests climb from loading and comparing to WriteTarget, then
// ChangeTargets, which also clears the delivery record, and SetTargetDirWithDialog, which gets its
// list from an editor object.
std::wstring W(const fs::path& p) { return platform::FromUtf8(p.string()); }

class DeliveryFoldersTest : public ::testing::Test {
 protected:
  DeliveryFoldersTest() {
    std::wstring file;
    app.GetManagerSettingsFilePath(file);
    settings = fs::path(platform::ToUtf8(file));
  }

  // FOLDER1 .. FOLDER5 as stored in file ("" for missing).
  static Folders Stored(const fs::path& file) {
    Folders values;
    // Keys count from 1 and five are read; a missing key and an empty one both come back as empty
    // text.
    for (int n = 1; n <= 5; ++n)
      values.push_back(platform::GetProfileString(L"DELIVERY", platform::Format(L"FOLDER%d", n), L"", W(file)));
    return values;
  }
  // Index 0 becomes FOLDER1: {"", "/srv/b"} leaves FOLDER1 empty and puts /srv/b in FOLDER2. On a
  // failed write ASSERT leaves this helper, not the test.
  static void Store(const fs::path& file, const Folders& values) {
    fs::create_directories(file.parent_path());
    for (std::size_t i = 0; i < values.size(); ++i) {
      ASSERT_TRUE(WritePrivateProfileStringW(L"DELIVERY", platform::Format(L"FOLDER%d", int(i + 1)).c_str(),
                                             values[i].c_str(), W(file).c_str()));
    }
  }
  // A fresh settings file holding values, or a folder in its place.
  static void Prepare(const fs::path& file, bool folderInItsPlace, const Folders& values) {
    // The previous case may have left a file or a folder here, and remove_all takes either.
    fs::remove_all(file);
    if (folderInItsPlace) {
      // With a folder at the file's path the manager loads an empty list and its write fails.
      fs::create_directories(file);
    } else {
      Store(file, values);
    }
  }
  static Folders Loaded(const fs::path& file) {
    CDistributionTargetManager m;
    const std::wstring path = W(file);
    m.loadTargets(path.c_str());
    return m.targets();
  }

  veska_test::TestRoot root;
  veska_test::TestApp app;
  fs::path settings;
};

TEST_F(DeliveryFoldersTest, LoadCompactsAndWritingBackStoresTheListFromFolder1) {
  // 305 characters with the leading /srv/; loading keeps the first 259, and the shortened path is
  // what gets written back.
  const std::wstring longPath = L"/srv/" + std::wstring(300, L'x');
  // stored is what the keys hold, list what loading makes of it, written the five keys afterwards.
  // In "gaps between", /1, /3 and /5 sit in FOLDER1, FOLDER3 and FOLDER5; they load as three
  // folders and go back to FOLDER1 to FOLDER3, with the last two empty.
  struct Case {
    const char* name;
    Folders stored;
    Folders list;
    Folders written;
  } cases[] = {
      {"gap first", {L"", L"/srv/b"}, {L"/srv/b"}, {L"/srv/b", L"", L"", L"", L""}},
      {"gaps between", {L"/1", L"", L"/3", L"", L"/5"}, {L"/1", L"/3", L"/5"}, {L"/1", L"/3", L"/5", L"", L""}},
      {"all five", {L"/1", L"/2", L"/3", L"/4", L"/5"}, {L"/1", L"/2", L"/3", L"/4", L"/5"},
       {L"/1", L"/2", L"/3", L"/4", L"/5"}},
      {"last only", {L"", L"", L"", L"", L"/srv/e f"}, {L"/srv/e f"}, {L"/srv/e f", L"", L"", L"", L""}},
      {"cut at 259", {longPath}, {longPath.substr(0, 259)}, {longPath.substr(0, 259), L"", L"", L"", L""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path in = root.path() / (std::string(c.name) + "-in.ini");
    const fs::path out = root.path() / (std::string(c.name) + "-out.ini");
    Store(in, c.stored);
    CDistributionTargetManager loaded;
    const std::wstring inPath = W(in);
    EXPECT_EQ(loaded.loadTargets(inPath.c_str()), int(c.list.size()));
    EXPECT_EQ(loaded.targets(), c.list);
    EXPECT_EQ(loaded.getTargetCount(), int(c.list.size()));
    // Starts with text in it to show that an index past the end or below 0 gives an empty string
    // and not what the buffer held.
    std::wstring s = L"junk";
    EXPECT_EQ(loaded.getTarget(int(c.list.size()), s), L"");
    EXPECT_EQ(loaded.getTarget(-1, s), L"");

    CDistributionTargetManager writer;  // empty, so the list is a change
    const std::wstring outPath = W(out);
    ASSERT_EQ(writer.WriteTarget(outPath.c_str(), &loaded.targets()), kResultSuccess);
    // Raw keys first, since Loaded closes gaps and would hide a folder written under the wrong
    // number.
    EXPECT_EQ(Stored(out), c.written);
    EXPECT_EQ(Loaded(out), c.list);
  }
}

TEST_F(DeliveryFoldersTest, DiffersFromComparesExactlyAndInOrder) {
  CDistributionTargetManager m;
  Store(settings, {L"/a", L"/b"});
  m.loadTargets(nullptr);
  struct Case {
    // No value becomes a null pointer, which counts as different; so do another order, a missing
    // or added folder, another letter case and a trailing slash.
    std::optional<Folders> other;
    int differs;
  } cases[] = {
      {std::nullopt, 1},  {Folders{L"/a", L"/b"}, 0},        {Folders{L"/b", L"/a"}, 1},
      {Folders{L"/a"}, 1}, {Folders{L"/a", L"/B"}, 1},       {Folders{L"/a", L"/b", L"/c"}, 1},
      {Folders{}, 1},      {Folders{L"/a", L"/b/"}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(m.differsFrom(c.other ? &*c.other : nullptr), c.differs)
        << (c.other ? c.other->size() : 99) << " folders";
  }
  std::wstring name;
  EXPECT_EQ(m.getTargetKeyName(3, name), L"FOLDER3");
}

TEST_F(DeliveryFoldersTest, AnUnchangedListTouchesNothing) {
  CDistributionTargetManager m;
  EXPECT_EQ(m.WriteTarget(nullptr, nullptr), kResultMissingArgument);
  const Folders none;
  EXPECT_EQ(m.WriteTarget(nullptr, &none), kResultSuccess);
  EXPECT_FALSE(fs::exists(settings)) << "an empty list over no folders needs no file";

  const Folders two{L"/srv/a", L"/srv/b"};
  ASSERT_EQ(m.WriteTarget(nullptr, &two), kResultSuccess);
  struct stat before {};
  ASSERT_EQ(::stat(settings.c_str(), &before), 0);
  CDistributionTargetManager again;
  // Loading first matters: a manager that still held an empty list would take the same two folders
  // for a change and write them.
  again.loadTargets(nullptr);
  EXPECT_EQ(again.WriteTarget(nullptr, &two), kResultSuccess);
  struct stat after {};
  ASSERT_EQ(::stat(settings.c_str(), &after), 0);
  // Replacing the file with a newly written one would normally change the inode number, so an
  // equal number shows it was left in place.
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was rewritten";
}

// The folders decide where every client takes its modules from: the file is
// for the owner and the administrators' group only, never for every user.
TEST_F(DeliveryFoldersTest, TheSettingsFileIsForTheAdministratorsGroupOnly) {
  struct Case {
    const char* name;
    std::optional<mode_t> existingMode;  // a file left by an older version
  } cases[] = {{"new file", std::nullopt}, {"world-writable file", 0666}, {"private file", 0600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(settings);
    if (c.existingMode) {
      ASSERT_TRUE(veska_test::WriteBytes(settings, "[OTHER]\r\nkept=1\r\n"));
      ASSERT_EQ(::chmod(settings.c_str(), *c.existingMode), 0);
    }
    CDistributionTargetManager m;
    // The first write has to bring a file of another mode to 0660; the second goes over a file the
    // manager has already written.
    const Folders first{L"/srv/one"};
    ASSERT_EQ(m.WriteTarget(nullptr, &first), kResultSuccess);
    const Folders second{L"/srv/two", L"/srv/one"};
    ASSERT_EQ(m.WriteTarget(nullptr, &second), kResultSuccess);  // a rewrite keeps the access
    struct stat st {};
    ASSERT_EQ(::stat(settings.c_str(), &st), 0);
    // The wide mask takes in the set-id and sticky bits, so those must be clear too.
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, ::getegid()) << "in a test root the group is the user's own";
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(Loaded(settings), second);
    if (c.existingMode) {
      EXPECT_EQ(platform::GetProfileString(L"OTHER", L"kept", L"", W(settings)), L"1");
    }
  }
  EXPECT_EQ(app.LogText().find("SetNamedSecurityInfo"), std::string::npos);
}

TEST_F(DeliveryFoldersTest, GarbledFilesGiveWhatTheyHoldAndAreRepairedByAWrite) {
  // A section header without its closing bracket is not recognised, so the FOLDER1 below it is not
  // read. Where [DELIVERY] comes twice, the first one counts: FOLDER2 loads without its quotes and
  // blanks, and /ignored stays out.
  struct Case {
    const char* name;
    // The binary junk is built with its length of 11, because it holds zero bytes that would end a
    // C string early.
    std::string bytes;
    Folders list;
  } cases[] = {
      {"binary junk", std::string("\xff\x00\x01[\x80\x81=\x00\n\r\x1b", 11), {}},
      {"unclosed section", "[DELIVERY\r\nFOLDER1=/srv/x\r\n", {}},
      {"junk around the section", "junk line\r\n[DELIVERY]\r\nno equals sign\r\nFOLDER2 = \"/srv/b\" \r\n=x\r\n"
                                  "[DELIVERY]\r\nFOLDER1=/ignored\r\n", {L"/srv/b"}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(veska_test::WriteBytes(settings, c.bytes));
    CDistributionTargetManager m;
    m.loadTargets(nullptr);
    EXPECT_EQ(m.targets(), c.list);
    const Folders fresh{L"/srv/new1", L"/srv/new2"};
    // fresh differs from what each case loads, so the write goes ahead; reading it back shows that
    // leftover junk does not get in the way.
    ASSERT_EQ(m.WriteTarget(nullptr, &fresh), kResultSuccess);
    EXPECT_EQ(Loaded(settings), fresh);
  }
}

TEST_F(DeliveryFoldersTest, AFileThatCannotBeWrittenGives33AndItsLine) {
  // A plain file used as a parent folder: sub cannot be created below it, even by root.
  const fs::path blocker = root.path() / "blocker";
  ASSERT_TRUE(veska_test::WriteBytes(blocker, "a file, not a folder"));
  const fs::path unreadable = root.path() / "unreadable.ini";
  struct Case {
    const char* name;
    fs::path file;
    const char* line;
    const char* cause;  // what follows the path: the real error code of the failure
    bool plainUserOnly;
  } cases[] = {
      // EISDIR (21) and EACCES (ERROR_ACCESS_DENIED, 5), not one made-up code.
      {"settings file is a folder", root.path() / "folder.ini",
       "[WriteTarget]Failed Write PrivateProfileString.file is \"", ",err is 0x00000015", false},
      {"folder cannot be made", blocker / "sub" / "VESKAManagerSettings.ini",
       "[WriteTarget]Failed create ParentDirectory.Ini fils is \"", "", false},
      {"file cannot be read", unreadable, "[WriteTarget]Failed Write PrivateProfileString.file is \"",
       ",err is 0x00000005", true},
  };
  fs::create_directories(root.path() / "folder.ini");
  Store(unreadable, {L"/srv/old"});
  ASSERT_EQ(::chmod(unreadable.c_str(), 0), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.plainUserOnly && ::geteuid() == 0) continue;  // root reads any file
    CDistributionTargetManager m;
    const std::wstring path = W(c.file);
    // Loading gives an empty list here, so the one folder in list counts as a change and the write
    // is really attempted.
    m.loadTargets(path.c_str());
    EXPECT_EQ(m.targets(), Folders{});
    const Folders list{L"/srv/a"};
    EXPECT_EQ(m.WriteTarget(path.c_str(), &list), kResultSettingsWriteFailed);
    // The expected text is the prefix, the path, a closing quote and the cause. In the parent
    // folder case the cause is empty, so the comparison ends at the quote.
    EXPECT_NE(app.LogText().find(std::string(c.line) + c.file.string() + "\"" + c.cause), std::string::npos)
        << app.LogText();
  }
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(unreadable.c_str(), 0600), 0);
    EXPECT_EQ(Loaded(unreadable), Folders{L"/srv/old"}) << "a file that could not be read is never replaced";
  }
}

// A change of folders forgets which modules were delivered: the new folders
// hold none of them yet.
TEST_F(DeliveryFoldersTest, AChangeOfFoldersResetsTheDeliveryRecord) {
  struct Case {
    const char* name;
    Folders before;
    Folders after;
    bool settingsIsFolder;
    int result;
    int changed;
  } cases[] = {
      {"reordered", {L"/a", L"/b"}, {L"/b", L"/a"}, false, kResultSuccess, 1},
      {"one added", {L"/a"}, {L"/a", L"/b"}, false, kResultSuccess, 1},
      {"all cleared", {L"/a"}, {}, false, kResultSuccess, 1},
      {"the same", {L"/a", L"/b"}, {L"/a", L"/b"}, false, kResultSuccess, 0},
      {"write fails", {}, {L"/a"}, true, kResultSettingsWriteFailed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(settings, c.settingsIsFolder, c.before);
    // A mark for one module id stands for the record. It is planted anew for each case, as the
    // change before may have removed it.
    ASSERT_EQ(platform::RegWriteDword(HKEY_CURRENT_USER, kDeliveryKey, L"00000000000000A1", 1), 0);
    CDistributionTargetManager m;
    // -1 is neither answer, so a call that left the flag unset would be noticed.
    int changed = -1;
    // No load comes first: ChangeTargets has to take the stored folders into account itself, or
    // "the same" would count as a change.
    EXPECT_EQ(m.ChangeTargets(c.after, &changed), c.result);
    EXPECT_EQ(changed, c.changed);
    DWORD mark = 0;
    const LONG read = platform::RegReadDword(HKEY_CURRENT_USER, kDeliveryKey, L"00000000000000A1", &mark);
    // The mark must be gone exactly when a change was stored; a failed write counts as no change
    // and keeps it.
    EXPECT_EQ(read == ERROR_SUCCESS, c.changed == 0) << "delivery record " << (read == 0 ? "kept" : "gone");
    if (!c.settingsIsFolder) {
      EXPECT_EQ(Loaded(settings), c.after);
    }
  }
}

// Stands in for the folder dialog: answers with a fixed list, or cancels.
class ScriptedEditor : public CDistributionTargetEditor {
 public:
  explicit ScriptedEditor(std::optional<Folders> answer) : m_answer(std::move(answer)) {}
  // A cancel returns false and leaves entered alone. shown is recorded first, so it holds what the
  // manager offered in both cases.
  bool editTargets(const Folders& current, Folders* entered) override {
    shown = current;
    if (!m_answer) return false;
    *entered = *m_answer;
    return true;
  }
  void showWriteFailed() override { ++failuresShown; }
  Folders shown;
  int failuresShown = 0;

 private:
  std::optional<Folders> m_answer;
};

TEST_F(DeliveryFoldersTest, EditingTheFoldersReportsCancelChangesAndFailures) {
  struct Case {
    const char* name;
    std::optional<Folders> answer;
    bool settingsIsFolder;
    int result;
    int changed;
    Folders stored;
    const char* line;
  } cases[] = {
      {"cancelled", std::nullopt, false, kResultDialogCancelled, 0, {L"/a", L"/b"},
       "[SetTargetDirWithDialog()]Dialog is cancelled."},
      {"unchanged", Folders{L"/a", L"/b"}, false, kResultSuccess, 0, {L"/a", L"/b"},
       "[SetTargetDirWithDialog()]Write Target Start..."},
      {"reordered", Folders{L"/b", L"/a"}, false, kResultSuccess, 1, {L"/b", L"/a"},
       "[SetTargetDirWithDialog()]Write Target Start..."},
      {"write fails", Folders{L"/c"}, true, kResultSettingsWriteFailed, 0, {},
       "[SetTargetDirWithDialog()]Write Target Failed. result is 33."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stored list has a gap at FOLDER2. The editor is offered /a and /b, and the "unchanged"
    // answer equals that compacted list, so the gap alone is not a change.
    Prepare(settings, c.settingsIsFolder, {L"/a", L"", L"/b"});
    ScriptedEditor editor(c.answer);
    CDistributionTargetManager m;
    int changed = -1;
    EXPECT_EQ(m.SetTargetDirWithDialog(&editor, &changed), c.result);
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(editor.shown, c.settingsIsFolder ? Folders{} : (Folders{L"/a", L"/b"}));
    // The user is told once of a failed write, and not after a cancel or a successful one.
    EXPECT_EQ(editor.failuresShown, c.result == kResultSettingsWriteFailed ? 1 : 0);
    if (!c.settingsIsFolder) {
      EXPECT_EQ(Loaded(settings), c.stored);
    }
    const std::string log = app.LogText();
    EXPECT_NE(log.find("[SetTargetDirWithDialog]Start..."), std::string::npos);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
}

}  // namespace
