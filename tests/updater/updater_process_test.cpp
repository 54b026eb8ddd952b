// Renewgate as a child process: instruction files that are refused before
// anything runs, a second updater, and what a successful run leaves behind.
#include <gtest/gtest.h>

#include <QProcess>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/base/registry_keys.h"
#include "common/mutex_lock.h"
#include "platform/registry.h"
#include "platform/root_trust.h"
#include "platform/sealed_copy.h"
#include "platform/temp_file.h"
#include "support/needs_root.h"
#include "support/self_update_programs.h"
#include "updater/offered_module_check.h"

namespace {

using veska_test::SelfUpdatePrograms;

constexpr const wchar_t* kRecordKey = L"\\00020000000000a1";

std::wstring RecordValue(const wchar_t* name) {
  std::wstring value;
  platform::RegReadString(HKEY_LOCAL_MACHINE, std::wstring(kInstalledSelfUpdateRecordsKey) + kRecordKey, name, &value);
  return value;
}

class UpdaterProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(p.Start()) << p.error; }
  SelfUpdatePrograms p;
};

TEST_F(UpdaterProcessTest, UntrustedInstructionsAreRefusedAndNothingRuns) {
  const std::string package = p.Package(0);
  ASSERT_FALSE(package.empty()) << p.error;
  const std::string folder = (p.root.path() / "downloaded").string();
  const std::string fifo = (p.root.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // 160: refused with message 102; 5: the low byte of 0x80004005, the
  // installer could not run (no message; the helper shows its own).
  struct Case {
    const char* what;
    void (*change)(CSelfUpdateInfo&, const std::string& fifo);
    int exitStatus;
  } cases[] = {
      {"another key", [](CSelfUpdateInfo& i, const std::string&) { i.SetKey(L"veskaclient"); }, 160},
      {"the key in other letters", [](CSelfUpdateInfo& i, const std::string&) { i.SetKey(L"VeskaManager"); }, 160},
      {"more arguments", [](CSelfUpdateInfo& i, const std::string&) { i.SetArgs(L"/S /N /X"); }, 160},
      {"other arguments", [](CSelfUpdateInfo& i, const std::string&) { i.SetArgs(L"/S"); }, 160},
      {"no arguments", [](CSelfUpdateInfo& i, const std::string&) { i.SetArgs(L""); }, 160},
      {"another installer", [](CSelfUpdateInfo& i, const std::string&) { i.SetInstallerPath(L"/tmp/evil.sh"); }, 160},
      {"a relative installer", [](CSelfUpdateInfo& i, const std::string&) { i.SetInstallerPath(L"Setup.exe"); }, 160},
      {"id 0", [](CSelfUpdateInfo& i, const std::string&) { i.SetId(0); }, 160},
      {"no package", [](CSelfUpdateInfo& i, const std::string&) { i.SetPackagePath(L""); }, 160},
      {"a relative package", [](CSelfUpdateInfo& i, const std::string&) { i.SetPackagePath(L"package.exe"); }, 160},
      {"a package that is a FIFO",
       [](CSelfUpdateInfo& i, const std::string& f) { i.SetPackagePath(platform::FromUtf8(f).c_str()); }, 5},
      {"a package that is missing", [](CSelfUpdateInfo& i, const std::string&) { i.SetPackagePath(L"/nonexistent"); }, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(p.messageLog);
    CSelfUpdateInfo info = p.OfferedInstructions(package);
    c.change(info, fifo);
    const std::string ini = p.WriteInstructions(info);
    const veska_test::ProgramRun run = p.RunUpdater({"-INI", QString::fromStdString(ini)}, 30000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(p.UpdaterMessages(), c.exitStatus == 160 ? 1 : 0);
    EXPECT_EQ(p.InstallerRuns(), 0);
    EXPECT_EQ(RecordValue(L"CaptionName"), L"");
  }
  // An instruction "file" that is a FIFO is not read (nothing would ever come).
  std::filesystem::remove(p.messageLog);
  const veska_test::ProgramRun run = p.RunUpdater({"-INI", QString::fromStdString(fifo)}, 30000);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitStatus, 160);
  EXPECT_EQ(p.UpdaterMessages(), 1);
  // Without a path at all.
  const veska_test::ProgramRun none = p.RunUpdater({}, 30000);
  EXPECT_EQ(none.exitStatus, 160);
  EXPECT_EQ(p.UpdaterMessages(), 2);
}

TEST_F(UpdaterProcessTest, InstallsRecordsAndShowsTheVersion) {
  const std::string package = p.Package(3010, nullptr, "2.1.0.0");
  ASSERT_FALSE(package.empty()) << p.error;
  const std::string folder = (p.root.path() / "downloaded").string();
  const std::filesystem::path tmp = p.root.path() / "tmp";
  std::filesystem::create_directories(tmp);
  std::filesystem::permissions(tmp, std::filesystem::perms::owner_all);
  p.env.insert("TMPDIR", QString::fromStdString(tmp.string()));
  struct Case {
    const wchar_t* name;
    const wchar_t* caption;
    const char* version;
  } cases[] = {
      {L"TAVRINオンラインアップデート for Norrel 管理ツール (2.1.0.0)", L"管理ツール", "version=2.1.0.0"},
      // The same id again: the record is overwritten; no parentheses: an empty version.
      {L"管理ツール", L"新しい管理ツール", "version=\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(p.messageLog);
    CSelfUpdateInfo info = p.OfferedInstructions(package, "2.1.0.0");
    info.SetName(c.name);
    info.SetCaption(c.caption);
    const std::string ini = p.WriteInstructions(info);
    const veska_test::ProgramRun run = p.RunUpdater({"-INI", QString::fromStdString(ini)}, 60000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitStatus, 0) << "3010 counts as success";
    EXPECT_EQ(RecordValue(L"CaptionName"), c.caption);
    EXPECT_EQ(RecordValue(L"TimeStamp").size(), 16u);  // "YYYY.MM.DD hh:mm"
    const std::string log = SelfUpdatePrograms::ReadText(p.messageLog);
    EXPECT_NE(log.find("[Dialog 129] caption=TAVRINオンラインアップデート for Norrel  管理ツール "), std::string::npos);
    EXPECT_NE(log.find(c.version), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::exists(ini)) << "the instruction file stays";
  }
  EXPECT_EQ(p.InstallerRuns(), 2);
  EXPECT_EQ(SelfUpdatePrograms::ReadText(p.installedVersion), "2.1.0.0\n");
  // The installer ran from a private folder below the temp folder, which is gone again.
  const std::string record = SelfUpdatePrograms::ReadText(p.installerRecord);
  EXPECT_NE(record.find("from=" + tmp.string() + "/veska-"), std::string::npos) << record;
  for (const auto& e : std::filesystem::directory_iterator(tmp))
    EXPECT_NE(e.path().filename().string().rfind("veska-", 0), 0u) << e.path();
}

// Only the management tool's own module, as the vendor's signed update
// information offers it, is run as root: every other vendor-signed package
// with a Setup.exe is refused (0x40: not the offered update; no message of
// its own) and nothing runs.
TEST_F(UpdaterProcessTest, OnlyTheModuleTheSignedUpdateInformationOffersRuns) {
  const std::string package = p.Package(0);
  const std::string older = p.Package(0, nullptr, "1.0.0.0");
  ASSERT_FALSE(package.empty() || older.empty()) << p.error;
  // What the update information describes for the id: a package of another size.
  const std::string other = (p.root.path() / "other-build.exe").string();
  ASSERT_TRUE(veska_fixtures::WriteText(other, std::string(std::filesystem::file_size(package) + 512, 'x')));
  struct Case {
    const char* what;
    std::string package, updateInfo;
    int exitStatus;
  } cases[] = {
      {"no update information", package, "", 0x40},
      {"a product's update information offers it", package, p.Offer(package, "2.0.0.0", "tavrinpro"), 0x40},
      {"offered under another id", package, p.Offer(package, "2.0.0.0", "veskamanager", 0x00020000000000b2ULL), 0x40},
      {"a package of another size was offered", package, p.Offer(other), 0x40},
      {"an older release than the installed one", older, p.Offer(older, "1.0.0.0"), 0x40},
      {"the release installed now", older, p.Offer(older, "1.0.0.1"), 0x40},
      {"update information that is not a cabinet", package, package, 0x40},
      {"offered as the tool's module", package, p.Offer(package), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(p.installerRecord);
    CSelfUpdateInfo info = SelfUpdatePrograms::Instructions(c.package, (p.root.path() / "downloaded").string());
    info.SetUpdateInfoPath(platform::FromUtf8(c.updateInfo).c_str());
    const std::string ini = p.WriteInstructions(info);
    const veska_test::ProgramRun run = p.RunUpdater({"-INI", QString::fromStdString(ini)}, 60000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(p.InstallerRuns(), c.exitStatus == 0 ? 1 : 0);
  }
}

// The package is bound to the offer by its content: only the package whose
// own signed version information names the offered product and version,
// with nothing unsigned added to its signature, runs as root. Vendor-signed
// packages grown or picked to the offered size never run.
TEST_F(UpdaterProcessTest, OnlyThePackageWhoseSignedVersionIsTheOfferRuns) {
  ::setenv("VESKA_VENDOR_ROOTS", p.pki.root.cert.c_str(), 1);  // for the checks in this process
  ::setenv("VESKA_EXPECTED_PUBLISHER", veska_fixtures::kDefaultPublisher, 1);
  const std::vector<SelfUpdatePrograms::StandIn> standIns = p.StandIns();
  ASSERT_FALSE(standIns.empty()) << p.error;
  for (const SelfUpdatePrograms::StandIn& s : standIns) {
    SCOPED_TRACE(s.what);
    std::filesystem::remove(p.installerRecord);
    ASSERT_EQ(std::filesystem::file_size(s.package), std::filesystem::file_size(s.offered));
    CSelfUpdateInfo info = SelfUpdatePrograms::Instructions(s.package, (p.root.path() / "downloaded").string());
    info.SetUpdateInfoPath(platform::FromUtf8(p.Offer(s.offered, "2.0.0.0")).c_str());
    const std::string ini = p.WriteInstructions(info);
    const veska_test::ProgramRun run = p.RunUpdater({"-INI", QString::fromStdString(ini)}, 60000);
    ASSERT_TRUE(run.finished);
    // The package's own signature refused: 0x41; not the module offered: 0x40.
    const int refused = s.check == "the package is not signed by the vendor" ? 0x41 : 0x40;
    EXPECT_EQ(run.exitStatus, s.check.empty() ? 0 : refused);
    EXPECT_EQ(p.InstallerRuns(), s.check.empty() ? 1 : 0);
    // The check that refuses it (the text of the updater's log line).
    platform::CSealedCopy copy;
    platform::CReadOnlyFile file;
    ASSERT_EQ(file.Open(platform::FromUtf8(s.package)), ERROR_SUCCESS);
    ASSERT_EQ(copy.CopyFrom(file), ERROR_SUCCESS);
    const wchar_t* refusal = OfferedModuleRefusal(info, copy, L"1.0.0.1");
    EXPECT_EQ(refusal ? platform::ToUtf8(refusal) : std::string(), s.check);
  }
  ::unsetenv("VESKA_VENDOR_ROOTS");
  ::unsetenv("VESKA_EXPECTED_PUBLISHER");
}

// The package's owner (another uid) rewrites it in place with a package of
// its own as soon as the updater has read it K times (inotify), for every K
// of a range that covers the signature check: the updater verifies and
// expands one sealed copy, so the owner's Setup.exe never runs; the genuine
// one runs, or the package is refused.
TEST_F(UpdaterProcessTest, PackageRewrittenAfterItsFirstReadsIsNeverWhatRuns) {
  VESKA_SKIP_UNLESS_ROOT("the package's owner is another uid");
  namespace fs = std::filesystem;
  constexpr uid_t kOwner = 65534;
  const std::string genuine = p.Package(0);
  const std::string evil = p.Package(0, &p.pki.untrusted, "6.6.6.6");
  ASSERT_FALSE(genuine.empty() || evil.empty()) << p.error;
  std::vector<std::uint8_t> evilBytes;
  ASSERT_TRUE(veska_fixtures::ReadFile(evil, &evilBytes));
  char tmpl[] = "/tmp/veska-owner-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path owned(tmpl);
  ASSERT_EQ(::chown(owned.c_str(), kOwner, kOwner), 0);
  ASSERT_EQ(::chmod(owned.c_str(), 0755), 0);
  const std::string package = (owned / "package.exe").string();
  CSelfUpdateInfo info = p.OfferedInstructions(genuine);
  info.SetPackagePath(platform::FromUtf8(package).c_str());
  const std::string ini = p.WriteInstructions(info);

  for (int reads = 1; reads <= 16; ++reads) {
    SCOPED_TRACE(reads);
    fs::remove(p.installedVersion);
    fs::remove(package);
    ASSERT_TRUE(veska_fixtures::CopyFile(genuine, package));
    ASSERT_EQ(::chown(package.c_str(), kOwner, kOwner), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
      // The owner: waits for the updater's reads, then rewrites the file.
      if (::setgroups(0, nullptr) != 0 || ::setgid(kOwner) != 0 || ::setuid(kOwner) != 0) ::_exit(2);
      const int watch = ::inotify_init1(IN_CLOEXEC);
      const int fd = ::open(package.c_str(), O_WRONLY | O_CLOEXEC);
      if (watch < 0 || fd < 0 || ::inotify_add_watch(watch, package.c_str(), IN_ACCESS) < 0) ::_exit(3);
      (void)!::write(ready[1], "r", 1);
      int seen = 0;
      alignas(inotify_event) char events[4096];
      while (seen < reads) {
        const ssize_t n = ::read(watch, events, sizeof events);
        if (n <= 0) ::_exit(4);
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(events + at);
          ++seen;
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
      }
      if (::pwrite(fd, evilBytes.data(), evilBytes.size(), 0) != static_cast<ssize_t>(evilBytes.size()) ||
          ::ftruncate(fd, static_cast<off_t>(evilBytes.size())) != 0)
        ::_exit(5);
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the owner could not watch the package";
    ::close(ready[0]);
    const veska_test::ProgramRun run = p.RunUpdater({"-INI", QString::fromStdString(ini)}, 60000);
    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);
    ASSERT_TRUE(run.finished);
    const std::string installed = SelfUpdatePrograms::ReadText(p.installedVersion);
    EXPECT_NE(installed, "6.6.6.6\n") << "the owner's Setup.exe ran as root";
    if (run.exitStatus == 0) EXPECT_EQ(installed, "2.0.0.0\n");
    // Refused: changed while it was read (5), not the offered update (0x40),
    // or its signature (0x41).
    else EXPECT_TRUE(run.exitStatus == 5 || run.exitStatus == 0x40 || run.exitStatus == 0x41) << run.exitStatus;
  }
  fs::remove_all(owned);
}

// Root takes trust values (here the vendor roots that make a package signed
// below another root acceptable) only from a machine hive and root files
// that root alone can change; a hive or a root file that the
// administrators' group or another user could have written changes nothing.
TEST_F(UpdaterProcessTest, RootIgnoresTrustValuesThatOthersCouldHaveWritten) {
  VESKA_SKIP_UNLESS_ROOT("files of root, of a group and of another user");
  namespace fs = std::filesystem;
  const std::string package = p.Package(0, &p.pki.untrusted);
  ASSERT_FALSE(package.empty()) << p.error;
  const std::string ini = p.WriteInstructions(p.OfferedInstructions(package));
  const std::string rootCert = p.pki.untrustedRoot.cert;
  ASSERT_EQ(platform::RegWriteString(HKEY_LOCAL_MACHINE, kTrustKey, L"VendorRoots", platform::FromUtf8(rootCert)),
            ERROR_SUCCESS);
  const fs::path hive = platform::HivePath(HKEY_LOCAL_MACHINE);
  const fs::path rootHive = hive.string() + ".root";
  ASSERT_TRUE(veska_fixtures::CopyFile(hive.string(), rootHive.string()));
  constexpr gid_t kGroup = 27;
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int exitStatus;
  } cases[] = {
      {"hive and root file of root alone", [] {}, 0},
      {"hive writable by its group",
       [&] { ASSERT_EQ(::chown(hive.c_str(), 0, kGroup), 0); ASSERT_EQ(::chmod(hive.c_str(), 0664), 0); }, 0x41},
      {"hive written by another user", [&] { ASSERT_EQ(::chown(hive.c_str(), 65534, kGroup), 0); }, 0x41},
      {"hive a link to root's copy",
       [&] { fs::remove(hive); fs::create_symlink(rootHive, hive); }, 0x41},
      {"root certificate writable by its group", [&] { ASSERT_EQ(::chmod(rootCert.c_str(), 0664), 0); }, 0x41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(hive);
    ASSERT_TRUE(veska_fixtures::CopyFile(rootHive.string(), hive.string()));
    ASSERT_EQ(::chown(hive.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(hive.c_str(), 0644), 0);
    ASSERT_EQ(::chown(rootCert.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(rootCert.c_str(), 0644), 0);
    c.arrange();
    std::filesystem::remove(p.installerRecord);
    const veska_test::ProgramRun run = p.RunUpdater({"-INI", QString::fromStdString(ini)}, 60000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(p.InstallerRuns(), c.exitStatus == 0 ? 1 : 0);
  }
  ::chmod(rootCert.c_str(), 0644);
}

// Another user plants ExpectedPublisher in the machine hive (a file of its
// own in the group's folder, which root does not trust). A genuine update
// as root must not carry that value into a hive of root's: root leaves the
// hive alone (the record is not written), so the planted publisher is still
// not trusted and its package, offered by update information it signed,
// never runs.
TEST_F(UpdaterProcessTest, PublisherPlantedInTheHiveIsNotTrustedAfterAGenuineUpdate) {
  VESKA_SKIP_UNLESS_ROOT("a hive written by another user");
  namespace fs = std::filesystem;
  constexpr uid_t kAttacker = 65534;
  p.env.remove("VESKA_EXPECTED_PUBLISHER");  // the built-in publisher, or the hive's when root trusts it
  const std::string planted = "Other Software Inc.";
  ASSERT_EQ(platform::RegWriteString(HKEY_LOCAL_MACHINE, kTrustKey, L"ExpectedPublisher", platform::FromUtf8(planted)),
            ERROR_SUCCESS);
  const fs::path hive = platform::HivePath(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(::chown(hive.c_str(), kAttacker, kAttacker), 0);

  // The attacker's update: a package and update information of its own.
  veska_fixtures::Pki attacker = p.pki;
  attacker.vendor = p.pki.otherOrg;
  veska_fixtures::SelfUpdatePackageOptions options;
  options.version = "3.0.0.0";
  const std::string evil = p.Build("attacker.exe", options, &p.pki.otherOrg);
  ASSERT_FALSE(evil.empty()) << p.error;
  veska_fixtures::Site site;
  site.dir = (p.root.path() / "attacker-site").string();
  fs::create_directories(site.dir + "/download/tvupdate");
  fs::create_directories(site.dir + "/download/modules");
  veska_fixtures::SelfUpdateOffer offer;
  offer.id = SelfUpdatePrograms::kModuleId;
  offer.version = "3.0.0.0";
  offer.package = evil;
  std::string error;
  ASSERT_TRUE(veska_fixtures::AddSelfUpdateModule(&site, attacker, offer, nullptr, &error)) << error;
  CSelfUpdateInfo evilInfo = SelfUpdatePrograms::Instructions(evil, (p.root.path() / "downloaded").string());
  evilInfo.SetUpdateInfoPath(platform::FromUtf8(site.dir + "/download/tvupdate/nr_veskamanager.cab").c_str());
  const std::string evilIni = p.WriteInstructions(evilInfo, "attacker.ini");

  struct Step {
    const char* what;
    std::string ini;
    int exitStatus;
  } steps[] = {
      {"before: the planted publisher is not trusted", evilIni, 0x40},
      {"the genuine update", p.WriteInstructions(p.Package(0)), 0},
      {"after: the planted publisher is still not trusted", evilIni, 0x40},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    std::filesystem::remove(p.installerRecord);
    const veska_test::ProgramRun run = p.RunUpdater({"-INI", QString::fromStdString(step.ini)}, 60000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitStatus, step.exitStatus);
    EXPECT_EQ(p.InstallerRuns(), step.exitStatus == 0 ? 1 : 0);
    struct stat st {};
    ASSERT_EQ(::lstat(hive.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kAttacker) << "root wrote the attacker's hive as its own";
    EXPECT_EQ(platform::ReadTrustedMachineString(kTrustKey, L"ExpectedPublisher"), L"");
  }
  EXPECT_EQ(RecordValue(L"CaptionName"), L"") << "the record is not written into a hive root does not own";
  EXPECT_NE(SelfUpdatePrograms::ReadText(p.installedVersion), "3.0.0.0\n");
}

// As soon as the updater opens the instruction file, a FIFO is put under its
// name: the file is read once, through a descriptor that never waits, so
// the run goes on with what that one reading gave (here, on to a missing
// package) and never stalls on the FIFO.
TEST_F(UpdaterProcessTest, FifoSwappedInAfterTheFirstOpenNeverStallsTheUpdater) {
  namespace fs = std::filesystem;
  const fs::path folder = p.root.path() / "downloaded";
  CSelfUpdateInfo info = SelfUpdatePrograms::Instructions("/nonexistent", folder.string());
  const std::string real = p.WriteInstructions(info, "real.ini");
  const fs::path fifo = folder / "fifo", target = folder / "Setup.ini", swap = folder / "swap";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    fs::remove(target);
    ASSERT_EQ(::link(real.c_str(), target.c_str()), 0);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, real.c_str(), IN_OPEN), 0);
    std::thread swapper([&] {
      pollfd pfd{watch, POLLIN, 0};
      if (::poll(&pfd, 1, 20000) != 1) return;
      ::link(fifo.c_str(), swap.c_str());
      ::rename(swap.c_str(), target.c_str());
    });
    const veska_test::ProgramRun run = p.RunUpdater({"-INI", QString::fromStdString(target.string())}, 15000);
    swapper.join();
    ::close(watch);
    ASSERT_TRUE(run.finished) << "the updater stalled on the FIFO";
    EXPECT_EQ(run.exitStatus, 5) << "read once, then stopped by the missing package (0x80004005)";
  }
  EXPECT_EQ(p.InstallerRuns(), 0);
}

TEST_F(UpdaterProcessTest, SecondUpdaterEndsWithZeroWhileOneRuns) {
  CMutexLock running(kSelfUpdaterLockName);
  ASSERT_EQ(running.Lock(3000), 1);
  const std::string ini = p.WriteInstructions(p.Package(0));
  const veska_test::ProgramRun run = p.RunUpdater({"-INI", QString::fromStdString(ini)}, 30000);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_GE(run.seconds, 2.5);
  EXPECT_EQ(p.InstallerRuns(), 0);
  EXPECT_EQ(p.UpdaterMessages(), 0);
}

}  // namespace
