// veskactl as a child process: the real binary in the test's fresh
// VESKA_ROOT with extra environment, its exit code and output; and the same
// on a terminal (script(1)) answering its prompts.
#pragma once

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

// A module id as its folder and the table name it: 16 lower-case hex digits.
inline std::string Hex16(std::uint64_t id) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
  return text;
}

// A file's bytes ("" when it cannot be read).
inline std::string ReadText(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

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

  Result Ctl(const std::vector<std::string>& args, const std::string& input = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VESKA_ROOT", QString::fromStdString(root_.path().string()));
    for (const auto& [k, v] : env_) env.insert(QString::fromStdString(k), QString::fromStdString(v));
    p.setProcessEnvironment(env);
    if (!cwd_.empty()) p.setWorkingDirectory(QString::fromStdString(cwd_));
    QStringList list;
    for (const auto& a : args) list << QString::fromStdString(a);
    p.start(VESKACTL_BINARY, list);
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
    r.err = p.readAllStandardError().toStdString();
    return r;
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
};

}  // namespace veskactl_test
