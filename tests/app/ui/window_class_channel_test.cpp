// The hand-over channel between two starts of the tool trusts only a private
// runtime folder and only a peer of the same user.
#include "common/window_class_channel.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_root.h"

namespace {

const std::wstring kClass = L"VESKAChannelTestClass";

// Qt allows one application object per process, so an existing instance is reused. argc and argv
// are static because Qt keeps referring to them for as long as the application lives.
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "ui_channel_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  return app ? *app : *QCoreApplication::instance();
}

// A listener in a child process at the channel's socket that answers "OK" to
// anything. It binds as this user and listens as uid (root only may change).
class ForeignListener {
 public:
  ForeignListener(const std::string& path, uid_t uid) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    // The child never returns into the test runner: it either loops in accept or leaves through
    // _exit, which skips the exit handlers inherited from the parent.
    if (pid_ == 0) {
      ::close(ready[0]);
      const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // The address was zeroed above, so copying at most one byte less than the array leaves a
      // terminator.
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      ::unlink(path.c_str());
      if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
      ::chmod(path.c_str(), 0777);
      // The group goes first, because after setuid the process may no longer change it. Both come
      // before listen, since Linux records the credentials shown to a connecting peer at that
      // call.
      if (uid != ::geteuid() && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(3);
      if (::listen(s, 4) != 0) ::_exit(4);
      if (::write(ready[1], "r", 1) != 1) ::_exit(5);
      for (;;) {
        const int c = ::accept(s, nullptr, nullptr);
        if (c < 0) continue;
        char line[256];
        if (::read(c, line, sizeof line) > 0 && ::write(c, "OK\n", 3) != 3) ::_exit(6);
        ::close(c);
      }
    }
    ::close(ready[1]);
    char byte = 0;
    // The byte arrives only after listen succeeded, so a ready listener can be connected to at
    // once. If the child exits early, the last write end closes, read returns 0 and ready_ stays
    // false.
    ready_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~ForeignListener() {
    // Without this check a failed fork would pass -1 to kill, which signals every process this
    // user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST(WindowClassChannel, RuntimeFolderThatIsNotPrivateGivesNoChannel) {
  App();
  struct Case {
    mode_t mode;
    bool usable;
  };
  for (const Case& c : {Case{0700, true}, Case{0750, false}, Case{0755, false}, Case{0777, false}}) {
    // The trace shows the mode in decimal: 0750 appears as 488.
    SCOPED_TRACE(std::to_string(c.mode));
    veska_test::TestRoot root;
    const auto run = root.path() / "run";
    std::filesystem::create_directories(run);
    // Set explicitly, as the mode of a newly created folder depends on the umask.
    ASSERT_EQ(::chmod(run.c_str(), c.mode), 0);
    CWindowClassServer server(kClass, 0);
    EXPECT_EQ(server.Listen(), c.usable);
    EXPECT_EQ(windowclass::SocketPath(kClass).isEmpty(), !c.usable);
    // This can fail just for the refused modes; with 0700 the second operand is false whether or
    // not the socket exists.
    EXPECT_FALSE(std::filesystem::exists(run / "VESKAChannelTestClass.sock") && !c.usable)
        << "nothing is put into a folder others can read";
  }
}

TEST(WindowClassChannel, OnlyAListenerOfTheSameUserIsBelieved) {
  App();
  veska_test::TestRoot root;
  const std::string path = windowclass::SocketPath(kClass).toStdString();
  ASSERT_FALSE(path.empty());
  {
    ForeignListener same(path, ::geteuid());
    ASSERT_TRUE(same.ready());
    EXPECT_TRUE(windowclass::Find(kClass)) << "the listener answers OK to anything";
  }
  if (::geteuid() != 0) GTEST_SKIP() << "only root can start a listener of another user";
  // The previous child was killed at the end of its block, and this one unlinks the leftover
  // socket file before binding the same path.
  ForeignListener foreign(path, 65534);
  ASSERT_TRUE(foreign.ready());
  // This listener gives the same answer as the one accepted above, so the differing user is what
  // must make the calls fail.
  EXPECT_FALSE(windowclass::Find(kClass));
  EXPECT_FALSE(windowclass::Post(kClass, 0x0010, 0, 0));
  EXPECT_FALSE(windowclass::SetForeground(kClass));
}

}  // namespace
