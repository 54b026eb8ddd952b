// veskactl as a child process: the real binary in the test's fresh
// VESKA_ROOT with extra environment, its exit code and output; and the same
// on a terminal (script(1)) answering its prompts.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <thread>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "support/test_root.h"

namespace veskactl_test {

// A module id as the folders and tables spell it (16 lower-case hex digits).
inline std::string Hex16(std::uint64_t id) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
  return text;
}

// A file's bytes; empty when it cannot be read.
inline std::string ReadText(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

// Starts program in p (set up by the caller), feeds it input and waits for
// it (two minutes at most: then it is killed and the code is -1).
inline Result RunChild(QProcess& p, const QString& program, const QStringList& args, const std::string& input = {}) {
  p.start(program, args);
  Result r;
  if (!p.waitForStarted(30000)) return r;
  if (!input.empty()) p.write(input.data(), static_cast<qint64>(input.size()));
  p.closeWriteChannel();
  if (!p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished();
    return r;
  }
  r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = p.readAllStandardOutput().toStdString();
  if (p.processChannelMode() != QProcess::MergedChannels) r.err = p.readAllStandardError().toStdString();
  return r;
}
// The kill rounds of a test: their number from VESKA_KILL_ROUNDS (else
// defaultRounds) and the seed from VESKA_KILL_SEED (else a random one),
// printed so that a failing round can be run again.
struct KillRounds {
  explicit KillRounds(int defaultRounds) {
    const char* roundsText = std::getenv("VESKA_KILL_ROUNDS");
    rounds = roundsText ? std::atoi(roundsText) : defaultRounds;
    const char* seedText = std::getenv("VESKA_KILL_SEED");
    seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10))
                    : static_cast<unsigned>(std::random_device{}());
    std::printf("seed %u, %d rounds (VESKA_KILL_SEED, VESKA_KILL_ROUNDS)\n", seed, rounds);
  }
  int rounds = 0;
  unsigned seed = 0;
};

class VeskactlTest : public ::testing::Test {
 protected:
  // Starts veskactl args in p (in the test's root, with env_) without
  // waiting for it: for the tests that kill it.
  bool StartCtl(QProcess& p, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VESKA_ROOT", QString::fromStdString(root_.path().string()));
    for (const auto& [k, v] : env_) env.insert(QString::fromStdString(k), QString::fromStdString(v));
    p.setProcessEnvironment(env);
    p.start(VESKACTL_BINARY, args);
    return p.waitForStarted(30000);
  }

  // Starts veskactl with args and kills it (SIGKILL) after wait.
  bool KillCtlAfter(const QStringList& args, std::chrono::microseconds wait) {
    QProcess p;
    if (!StartCtl(p, args)) return false;
    std::this_thread::sleep_for(wait);
    ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
    p.waitForFinished(30000);
    return true;
  }

  Result Ctl(const std::vector<std::string>& args, const std::string& input = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VESKA_ROOT", QString::fromStdString(root_.path().string()));
    for (const auto& [k, v] : env_) env.insert(QString::fromStdString(k), QString::fromStdString(v));
    p.setProcessEnvironment(env);
    if (!cwd_.empty()) p.setWorkingDirectory(QString::fromStdString(cwd_));
    if (runAs_ != 0 || umask_ != static_cast<mode_t>(-1)) {
      const uid_t uid = runAs_;
      const mode_t mask = umask_;
      p.setChildProcessModifier([uid, mask] {
        if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(125);
        if (mask != static_cast<mode_t>(-1)) ::umask(mask);
      });
    }
    QStringList list;
    for (std::size_t i = 1; i < wrapper_.size(); ++i) list << QString::fromStdString(wrapper_[i]);
    if (!wrapper_.empty()) list << VESKACTL_BINARY;
    for (const auto& a : args) list << QString::fromStdString(a);
    return RunChild(p, wrapper_.empty() ? QString(VESKACTL_BINARY) : QString::fromStdString(wrapper_[0]), list, input);
  }

  // Runs veskactl on a terminal (script(1) gives it one) and answers each
  // prompt when it shows; the terminal's whole output in out.
  Result OnTerminal(const std::string& args, const std::vector<std::pair<std::string, std::string>>& answers) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VESKA_ROOT", QString::fromStdString(root_.path().string()));
    for (const auto& [k, v] : env_) env.insert(QString::fromStdString(k), QString::fromStdString(v));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("script", {"-qec", QString::fromStdString(std::string(VESKACTL_BINARY) + " " + args), "/dev/null"});
    Result r;
    if (!p.waitForStarted(30000)) return r;
    std::size_t next = 0;
    std::size_t from = 0;  // where the next prompt may start
    while (next < answers.size()) {
      const std::size_t at = r.out.find(answers[next].first, from);
      if (at == std::string::npos) {
        if (!p.waitForReadyRead(60000)) break;
        r.out += p.readAll().toStdString();
        continue;
      }
      from = at + answers[next].first.size();
      p.write(answers[next].second.c_str());
      ++next;
    }
    if (!p.waitForFinished(120000)) {
      p.kill();
      p.waitForFinished();
      return r;
    }
    r.out += p.readAll().toStdString();
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
  }

  veska_test::TestRoot root_;
  std::map<std::string, std::string> env_;
  std::string cwd_;  // the working folder of Ctl, when not empty
  // When not 0 (a test running as root): Ctl runs veskactl as this user
  // (and group of the same number); with umask_ when it is set.
  uid_t runAs_ = 0;
  mode_t umask_ = static_cast<mode_t>(-1);
  // A program and its arguments that Ctl starts veskactl through (setpriv
  // to run it as another user), when not empty.
  std::vector<std::string> wrapper_;
};

}  // namespace veskactl_test
