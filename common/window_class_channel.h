// How a second start of the program reaches the running one in the same
// user session (FindWindowW by class, then PostMessage / SetForegroundWindow).
//
// The window of a class listens on a local socket named after the class and
// the session in the user's runtime folder. That folder must belong to the
// user alone (platform::RuntimeRoot), else there is no channel at all; both
// ends check the other's user (SO_PEERCRED) and talk only to the same user.
// A client sends one request line and waits for the answer line:
//   "FIND"                       -> "OK"
//   "POST <message> <wParam> <lParam>" -> "OK", or "REFUSED" for a message
//                                  that may not come from outside
//   "FOREGROUND"                 -> "OK"
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <string>

#include "platform/window.h"

class QSocketNotifier;

class CWindowClassServer : public QObject {
  Q_OBJECT
 public:
  using AcceptFilter = std::function<bool(UINT message)>;

  CWindowClassServer(const std::wstring& className, HWND window, QObject* parent = nullptr);
  ~CWindowClassServer() override;

  // Starts listening; false when the socket cannot be created.
  bool Listen();
  // Which posted messages are accepted from outside (default: none).
  void SetAcceptFilter(AcceptFilter filter) { m_filter = std::move(filter); }
  void SetForegroundHandler(std::function<void()> handler) { m_foreground = std::move(handler); }

 private:
  void OnConnection();
  void OnReadable(int fd);
  void Drop(int fd);
  QByteArray Handle(const QByteArray& line);

  struct Connection {
    QSocketNotifier* notifier;
    std::string line;  // what arrived of the request line so far
  };

  std::wstring m_className;
  HWND m_window;
  int m_listenFd = -1;
  QSocketNotifier* m_listener = nullptr;
  std::map<int, Connection> m_connections;  // by descriptor
  AcceptFilter m_filter;
  std::function<void()> m_foreground;
};

namespace windowclass {

// The socket name of a window class in this user session; empty when the
// user has no private runtime folder.
QString SocketPath(const std::wstring& className);
// FindWindowW: true when a window of that class answers in this session.
bool Find(const std::wstring& className);
// PostMessageW to the window of that class; false when none answers or it refuses.
bool Post(const std::wstring& className, UINT message, WPARAM wParam, LPARAM lParam);
// SetForegroundWindow on the window of that class.
bool SetForeground(const std::wstring& className);

}  // namespace windowclass
