// The self-update programs as child processes in a fresh VESKA_ROOT: a
// "bin" folder with copies of RenewgateHelper and Renewgate and a stand-in
// VESKAManager (a script that records that it was started), a test PKI,
// signed self-update packages whose installer records its runs, and the
// message-box log that both programs write to.
//
//   veska_test::SelfUpdatePrograms p;
//   ASSERT_TRUE(p.Start()) << p.error;
//   auto ini = p.WriteInstructions(p.Package(0));
//   auto r = p.RunHelper({"-INI", ini});
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "common/self_update_info.h"
#include "platform/strformat.h"
#include "support/test_root.h"
#include "tools/fixtures/fixtures.h"

namespace veska_test {

// Runs the two self-update programs against files made in a fresh root and counts what they leave
// behind. Start has to succeed first: it fills the paths, the keys and the environment that the
// other steps read. A test then builds a signed package, wraps it in signed update information,
// writes both into an instruction file and hands that to a program through Run. The programs, the
// installer and the manager script report only through files below the root, which the counting
// methods read afterwards. Builders that fail return something empty and leave the reason in
// error.
struct ProgramRun {
  bool finished = false;
  int exitStatus = -1;
  double seconds = 0;
};

// The members are public so that a test can change env between runs; Run hands the current env to
// the process it starts.
class SelfUpdatePrograms {
 public:
  // The helper's and the updater's message 102 as recorded in the log.
  static constexpr const char* kHelperMessage =
      "caption=TAVRINオンラインアップデート for Norrel 管理ツール text=TAVRINオンラインアップデート for Norrel "
      "管理ツールを更新できませんでした。";
  // Differs from the helper's text in its caption and in having no space before 管理ツール, so counting
  // one message in the shared log never counts the other.
  static constexpr const char* kUpdaterMessage =
      "caption=VESKAManager.exe text=TAVRINオンラインアップデート for Norrel管理ツールを更新できませんでした。";

  // Returns false with error set when a copy, the script or the PKI fails; creating the folders
  // and setting the permissions throw instead.
  bool Start() {
    namespace fs = std::filesystem;
    const fs::path dir = root.path();
    bin = dir / "bin";
    fs::create_directories(bin);
    fs::create_directories(dir / "downloaded");
    std::error_code ec;
    // The copies get fixed names because Run looks a program up as bin / name, whatever the build
    // calls its binaries.
    for (const auto& [from, name] : {std::pair{std::string(VESKA_HELPER_BINARY), "RenewgateHelper"},
                                     std::pair{std::string(VESKA_UPDATER_BINARY), "Renewgate"}}) {
      // Without an overwrite option copy_file fails on an existing target, so a second Start on
      // the same object returns false.
      fs::copy_file(from, bin / name, ec);
      if (ec) return Fail("cannot copy " + from);
    }
    // The path is written into the script text below, so it must be set before the script is made.
    managerStarted = dir / "manager-started";
    if (!veska_fixtures::WriteText((bin / "VESKAManager").string(),
                                   "#!/bin/sh\necho \"started $*\" >> '" + managerStarted.string() + "'\n"))
      return Fail("cannot write the stand-in tool");
    // Mode 0755: without the execute bits the script could not be started as a program.
    fs::permissions(bin / "VESKAManager", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
    // These three files are only named here. Until a program writes to one it does not exist,
    // which ReadText turns into empty text and so into a count of zero.
    installerRecord = dir / "installer-record";
    installedVersion = dir / "installed-version";
    messageLog = dir / "messages.log";
    if (!veska_fixtures::MakePki((dir / "pki").string(), veska_fixtures::kDefaultPublisher, &pki, &error)) return false;
    env = QProcessEnvironment::systemEnvironment();
    env.insert("VESKA_ROOT", QString::fromStdString(dir.string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VESKA_MESSAGEBOX_LOG", QString::fromStdString(messageLog.string()));
    // MakePki has to come before this, because it fills pki.root.cert.
    env.insert("VESKA_VENDOR_ROOTS", QString::fromStdString(pki.root.cert));
    env.insert("VESKA_EXPECTED_PUBLISHER", veska_fixtures::kDefaultPublisher);
    env.insert("VESKA_UPDATER_NO_ELEVATION", "1");
    return true;
  }

  // A signed package whose installer ends with exitCode (made once per code
  // and signer).
  std::string Package(unsigned exitCode, const veska_fixtures::Identity* signer = nullptr,
                      const std::string& version = "2.0.0.0", unsigned waitMs = 0) {
    if (!signer) signer = &pki.vendor;
    const std::string path = (root.path() / "downloaded" /
                              ("package-" + std::to_string(exitCode) + "-" +
                               std::to_string(std::hash<std::string>{}(signer->cert + version + std::to_string(waitMs))) + ".exe"))
                                 .string();
    // Reuse works because the name covers the arguments, and the record paths stay the same for
    // the life of the object.
    if (std::filesystem::exists(path)) return path;
    veska_fixtures::SelfUpdatePackageOptions options;
    options.installerProgram = VESKA_TEST_INSTALLER;
    options.version = version;
    options.exitCode = exitCode;
    options.record = installerRecord.string();
    options.installed = installedVersion.string();
    options.waitMs = waitMs;
    if (!veska_fixtures::MakeSelfUpdatePackage(path, *signer, options, &error)) return {};
    return path;
  }

  // A vendor-signed package built from options at path; empty on failure.
  std::string Build(const std::string& name, veska_fixtures::SelfUpdatePackageOptions options,
                    const veska_fixtures::Identity* signer = nullptr) {
    const std::string path = (root.path() / "downloaded" / name).string();
    // These three fields replace whatever the caller set; the rest of options is kept. Unlike
    // Package there is no look for an existing file, so BuildOfSize gets a newly signed one in
    // each round.
    options.installerProgram = VESKA_TEST_INSTALLER;
    options.record = installerRecord.string();
    options.installed = installedVersion.string();
    if (!veska_fixtures::MakeSelfUpdatePackage(path, signer ? *signer : pki.vendor, options, &error)) return {};
    return path;
  }

  // A genuinely signed package from options of exactly the size of target:
  // its code grows or shrinks to the same signed part, and it is signed
  // again until its signature's length fits too (ECDSA values vary).
  std::string BuildOfSize(const std::string& name, veska_fixtures::SelfUpdatePackageOptions options,
                          const std::string& target) {
    const std::uint64_t want = std::filesystem::file_size(target);
    for (int round = 0; round < 64; ++round) {
      const std::string path = Build(name, options);
      if (path.empty()) return {};
      const std::uint64_t size = std::filesystem::file_size(path);
      if (size == want) return path;
      // Signed arithmetic, as the difference may be negative. With signed parts of 40960 in the
      // target and 40448 here, shift is 512 and extraCodeBytes goes from 8192 to 8704.
      const std::int64_t shift = static_cast<std::int64_t>(SignedPart(target)) - static_cast<std::int64_t>(SignedPart(path));
      // A shift of zero means that only the signature's length differs, so the next round just
      // signs the same content again. The callers below start from 8192 extra bytes, which leaves
      // room to shrink.
      if (shift != 0) options.extraCodeBytes = static_cast<std::uint32_t>(options.extraCodeBytes + shift);
    }
    error = "no package of " + std::to_string(want) + " bytes for " + name;
    return {};
  }
  // The offset of a signed PE file's certificate table.
  static std::uint64_t SignedPart(const std::string& path) {
    std::vector<std::uint8_t> b;
    // The DOS header is 0x40 bytes long and holds the offset of the PE header at 0x3C; a shorter
    // or unreadable file gives 0.
    if (!veska_fixtures::ReadFile(path, &b) || b.size() < 0x40) return 0;
    auto u32 = [&b](std::size_t at) {
      // Little-endian, and 0 beyond the end of the file. The top byte is widened to unsigned first
      // so that its shift by 24 stays out of an int's sign bit.
      return at + 4 <= b.size() ? b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24) : 0u;
    };
    // Skips the 4-byte PE signature and the 20-byte COFF header: a PE header at 0x40 puts the
    // optional header at 88.
    const std::size_t opt = std::size_t(u32(0x3C)) + 24;
    // The magic is two bytes, hence the mask. 0x20B is PE32+, whose wider fields move the data
    // directories from 96 to 112.
    const std::size_t dirs = opt + ((u32(opt) & 0xFFFF) == 0x20B ? 112 : 96);
    // Directory 4 is the certificate table, at 8 bytes an entry. Its address is a file offset and
    // not an RVA, so it also tells how many bytes lie before the signature.
    return u32(dirs + 4 * 8);
  }

  // The vendor's signed packages that an attacker can make stand in for the
  // offered one (`offered`, a larger release 2.0.0.0): each is refused, and
  // `check` names the check of the updater that refuses it.
  struct StandIn {
    // offered is the file that the update information should describe, package the one put in its
    // place; check is empty for the entry that is to be accepted.
    std::string what, package, offered, check;
  };
  std::vector<StandIn> StandIns() {
    namespace fs = std::filesystem;
    veska_fixtures::SelfUpdatePackageOptions release;
    // Makes the offered package larger than the older one, so that padding the older one's
    // signature can reach the same size.
    release.extraCodeBytes = 8192;
    const std::string offered = Build("offered.exe", release);
    veska_fixtures::SelfUpdatePackageOptions older;
    older.version = "1.0.0.0";
    const std::string olderPackage = Build("older.exe", older);
    if (offered.empty() || olderPackage.empty()) return {};
    std::vector<StandIn> out;
    const std::string padded = (root.path() / "downloaded" / "older-padded.exe").string();
    if (!veska_fixtures::PadSignatureTo(olderPackage, padded, fs::file_size(offered), &error)) return {};
    out.push_back({"an older release padded to the offered size with an unsigned attribute", padded, offered,
                   "the package is not signed by the vendor"});
    veska_fixtures::SelfUpdatePackageOptions other = release;
    other.version = "3.0.0.0";
    out.push_back({"another release of the offered size", BuildOfSize("other-release.exe", other, offered), offered,
                   "the package's version is not the version offered"});
    veska_fixtures::SelfUpdatePackageOptions product = release;
    product.product = "VESKAクライアント";
    out.push_back({"another product's package of the offered version and size",
                   BuildOfSize("other-product.exe", product, offered), offered,
                   "the package is for another product"});
    veska_fixtures::SelfUpdatePackageOptions bare = release;
    bare.product.clear();
    out.push_back({"a package without version information of the offered size",
                   BuildOfSize("no-version.exe", bare, offered), offered,
                   "the package carries no signed version information"});
    const std::string attribute = (root.path() / "downloaded" / "extra-attribute.exe").string();
    // Here and in the next case the altered file is also the offered one, so the update
    // information describes the very bytes that are handed over.
    if (!veska_fixtures::PadSignatureTo(offered, attribute, fs::file_size(offered) + 64, &error)) return {};
    out.push_back({"the offered package with an extra unsigned attribute", attribute, attribute,
                   "the package is not signed by the vendor"});
    const std::string trailing = (root.path() / "downloaded" / "trailing.exe").string();
    if (!veska_fixtures::AppendToSignature(offered, trailing, std::vector<std::uint8_t>(24, 0x41), &error)) return {};
    out.push_back({"the offered package with bytes after its signature", trailing, trailing,
                   "the package is not signed by the vendor"});
    // BuildOfSize reports failure as an empty path, which is looked at only here, for the whole
    // list.
    for (const StandIn& s : out)
      if (s.package.empty()) return {};
    out.insert(out.begin(), StandIn{"the offered package", offered, offered, ""});
    return out;
  }

  // The instruction file as the management tool writes it, with Package set
  // (and no update information).
  static CSelfUpdateInfo Instructions(const std::string& package, const std::string& folder) {
    CSelfUpdateInfo info;
    // The version in this name is fixed, also when the package or its offer carries another one.
    info.SetName(L"TAVRINオンラインアップデート for Norrel 管理ツール (2.0.0.0)");
    info.SetInstallerPath(platform::FromUtf8(folder + "/Setup.exe").c_str());
    info.SetArgs(kSelfUpdateInstallerArgs);
    info.SetId(kModuleId);
    info.SetKey(kSelfUpdateKey);
    info.SetCaption(L"管理ツール");
    info.SetPackagePath(platform::FromUtf8(package).c_str());
    return info;
  }
  // Shared by Instructions and the default of Offer, so that the instruction file and the update
  // information name the same module.
  static constexpr std::uint64_t kModuleId = 0x00020000000000a1ULL;

  // The vendor's signed update information (nr_<key>.cab) offering package
  // as module id, named "... (<version>)"; empty on failure (error).
  std::string Offer(const std::string& package, const std::string& version = "2.0.0.0",
                    const std::string& key = "veskamanager", std::uint64_t id = kModuleId) {
    veska_fixtures::Site site;
    // A new folder for each call (site-1, site-2, ...) keeps several offers in one test apart.
    site.dir = (root.path() / ("site-" + std::to_string(++offers_))).string();
    std::filesystem::create_directories(site.dir + "/download/tvupdate");
    std::filesystem::create_directories(site.dir + "/download/modules");
    veska_fixtures::SelfUpdateOffer offer;
    offer.id = id;
    // The version is the caller's statement and is not read from the package here, so an offer can
    // differ from what the package says of itself.
    offer.version = version;
    offer.package = package;
    offer.infoKey = key;
    if (!veska_fixtures::AddSelfUpdateModule(&site, pki, offer, nullptr, &error)) return {};
    return site.dir + "/download/tvupdate/nr_" + key + ".cab";
  }
  // Instructions with the update information that offers package.
  CSelfUpdateInfo OfferedInstructions(const std::string& package, const std::string& version = "2.0.0.0") {
    CSelfUpdateInfo info = Instructions(package, (root.path() / "downloaded").string());
    // If Offer fails, an empty path is set and only error tells of it.
    info.SetUpdateInfoPath(platform::FromUtf8(Offer(package, version)).c_str());
    return info;
  }

  std::string WriteInstructions(const CSelfUpdateInfo& info, const std::string& name = "Setup.ini") {
    const std::string path = (root.path() / "downloaded" / name).string();
    info.WriteIni(platform::FromUtf8(path).c_str(), true);
    return path;
  }
  // The instructions of an offered package, as the management tool writes them.
  std::string WriteInstructions(const std::string& package) { return WriteInstructions(OfferedInstructions(package)); }

  ProgramRun RunHelper(const QStringList& args, int timeoutMs = 90000) { return Run("RenewgateHelper", args, timeoutMs); }
  ProgramRun RunUpdater(const QStringList& args, int timeoutMs = 90000) { return Run("Renewgate", args, timeoutMs); }

  ProgramRun Run(const char* program, const QStringList& args, int timeoutMs) {
    QProcess process;
    process.setProcessEnvironment(env);
    // The program's error output appears in the test's own, while its standard output is dropped.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    const auto start = std::chrono::steady_clock::now();
    process.start(QString::fromStdString((bin / program).string()), args);
    ProgramRun run;
    // Up to 10 seconds to start, then timeoutMs to end; a program that cannot be started skips the
    // second wait.
    run.finished = process.waitForStarted(10000) && process.waitForFinished(timeoutMs);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!run.finished) {
      // Ends only the direct child; processes it started itself may live on. exitStatus stays -1,
      // and seconds leaves out the time this takes.
      process.kill();
      process.waitForFinished(5000);
      return run;
    }
    // A crash also gives -1, but with finished true, which tells it from a timeout.
    run.exitStatus = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
  }

  static std::string ReadText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Counts occurrences rather than lines: a line that holds needle twice adds two.
  static int CountLines(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  int HelperMessages() const { return CountLines(ReadText(messageLog), kHelperMessage); }
  int UpdaterMessages() const { return CountLines(ReadText(messageLog), kUpdaterMessage); }
  int InstallerRuns() const { return CountLines(ReadText(installerRecord), "run "); }
  int CompletionDialogs() const { return CountLines(ReadText(messageLog), "[Dialog 129]"); }
  // Whether the stand-in tool was started: waits up to waitMs for it.
  bool ManagerStarted(int waitMs = 5000) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // The file is looked for before the clock, so waitMs 0 still checks once. A test that expects
    // no start spends the whole waitMs here.
    while (!std::filesystem::exists(managerStarted)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  TestRoot root;
  std::filesystem::path bin, managerStarted, installerRecord, installedVersion, messageLog;
  veska_fixtures::Pki pki;
  QProcessEnvironment env;
  std::string error;

 private:
  int offers_ = 0;
  bool Fail(const std::string& message) {
    error = message;
    return false;
  }
};

}  // namespace veska_test
