/*
 * Carries one-line requests between processes of the same user over a local socket. On the client
 * side Find, Post and SetForeground all go through Request, which connects, writes a line and
 * waits for the answer. On the server side Listen opens the socket and Qt notifiers drive the
 * rest: OnConnection accepts, OnReadable collects a line, Handle decides the answer and Drop
 * closes. The notifiers need a running event loop in the server's thread.
 */
#include "common/window_class_channel.h"

#include <QDir>
#include <QSocketNotifier>

#include <cstdlib>

#include "common/window_class_request.h"
#include "platform/folders.h"
#include "platform/local_socket.h"
#include "platform/process.h"

namespace {

// Also limits the server's write of the answer in OnReadable.
constexpr int kConnectTimeoutMs = 3000;
constexpr int kAnswerTimeoutMs = 10000;
constexpr std::size_t kMaxLine = 128;

// Each failure, from a missing path to a missing answer, gives an empty result, so the callers'
// comparison with "OK" turns it into false. Trimming removes the newline that ends the answer.
QByteArray Request(const std::wstring& className, const QByteArray& line) {
  const QString path = windowclass::SocketPath(className);
  if (path.isEmpty()) return QByteArray();
  const int fd = platform::ConnectLocalSocket(path.toStdString(), kConnectTimeoutMs);
  if (fd < 0) return QByteArray();
  std::string answer;
  // Only a window of this user is asked or told anything.
  if (platform::SocketPeerIsSameUser(fd) && platform::WriteLocalSocket(fd, line.toStdString() + '\n', kConnectTimeoutMs))
    platform::ReadLocalSocketLine(fd, &answer, kMaxLine, kAnswerTimeoutMs);
  platform::CloseLocalSocket(fd);
  if (answer.size() > kMaxLine) answer.resize(kMaxLine);
  return QByteArray::fromStdString(answer).trimmed();
}

}  // namespace

namespace windowclass {

QString SocketPath(const std::wstring& className) {
  QString name = QString::fromStdWString(className);
  // One window of a class per user session, as windows are per desktop.
  const char* session = std::getenv("XDG_SESSION_ID");
  if (session && *session) {
    QString id = QString::fromLocal8Bit(session);
    // The session id becomes part of a file name, so it may hold only letters, digits and
    // underscores, which keeps out path separators. Otherwise the suffix is left off. Class "Main"
    // in session "3" gives "Main-3.sock".
    bool safe = !id.isEmpty() && id.size() <= 32;
    for (QChar c : id) safe = safe && (c.isLetterOrNumber() || c == QLatin1Char('_'));
    if (safe) name += QLatin1Char('-') + id;
  }
  const std::string folder = platform::RuntimeRoot();
  if (folder.empty()) return QString();  // no private folder: no channel
  return QDir(QString::fromStdString(folder)).filePath(name + QStringLiteral(".sock"));
}

bool Find(const std::wstring& className) { return Request(className, "FIND") == "OK"; }

bool Post(const std::wstring& className, UINT message, WPARAM wParam, LPARAM lParam) {
  // wParam is written unsigned and lParam signed, as ParseWindowClassRequest reads them; an lParam
  // of -1 is sent as "-1".
  QByteArray line = "POST " + QByteArray::number(message) + ' ' + QByteArray::number(quint64(wParam)) + ' ' +
                    QByteArray::number(qint64(lParam));
  // "OK" means the message was posted, not that the window has handled it.
  return Request(className, line) == "OK";
}

bool SetForeground(const std::wstring& className) { return Request(className, "FOREGROUND") == "OK"; }

}  // namespace windowclass

CWindowClassServer::CWindowClassServer(const std::wstring& className, HWND window, QObject* parent)
    : QObject(parent), m_className(className), m_window(window) {}

CWindowClassServer::~CWindowClassServer() {
  while (!m_connections.empty()) Drop(m_connections.begin()->first);
  // The notifier goes before the descriptor is closed, so it never watches a closed one. It has no
  // parent, so it must be deleted here.
  delete m_listener;
  platform::CloseLocalSocket(m_listenFd);
}

bool CWindowClassServer::Listen() {
  // A repeated call keeps the existing socket and notifier.
  if (m_listenFd >= 0) return true;
  const QString path = windowclass::SocketPath(m_className);
  if (path.isEmpty()) return false;
  // The caller holds the program's machine-wide lock, so a socket left at
  // this path belongs to a process that has ended (it is replaced).
  m_listenFd = platform::ListenLocalSocket(path.toStdString());
  if (m_listenFd < 0) return false;
  m_listener = new QSocketNotifier(m_listenFd, QSocketNotifier::Read);
  connect(m_listener, &QSocketNotifier::activated, this, &CWindowClassServer::OnConnection);
  return true;
}

void CWindowClassServer::OnConnection() {
  // One wake-up may stand for several waiting connections, so this accepts until none is left.
  for (int fd; (fd = platform::AcceptLocalSocket(m_listenFd)) >= 0;) {
    if (!platform::SocketPeerIsSameUser(fd)) {
      platform::CloseLocalSocket(fd);
      continue;
    }
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    m_connections[fd] = Connection{notifier, std::string()};
    connect(notifier, &QSocketNotifier::activated, this, [this, fd] { OnReadable(fd); });
  }
}

void CWindowClassServer::OnReadable(int fd) {
  auto it = m_connections.find(fd);
  if (it == m_connections.end()) return;
  std::string& buffered = it->second.line;
  const bool open = platform::ReadLocalSocketAvailable(fd, &buffered, kMaxLine + 1);
  const std::size_t end = buffered.find('\n');
  if (end == std::string::npos) {
    // A partial line stays buffered for the next activation. If the peer closes early, or more
    // than 128 bytes arrive without a newline, the connection ends without an answer.
    if (!open || buffered.size() > static_cast<std::size_t>(kMaxLine)) Drop(fd);
    return;
  }
  const QByteArray answer = Handle(QByteArray::fromStdString(buffered.substr(0, end)).trimmed()) + '\n';
  // One request per connection: the answer, then the end.
  platform::WriteLocalSocket(fd, answer.toStdString(), kConnectTimeoutMs);
  Drop(fd);
}

void CWindowClassServer::Drop(int fd) {
  auto it = m_connections.find(fd);
  if (it == m_connections.end()) return;
  // Stops the notifier before the descriptor is closed, because the system may give the same
  // number to a later connection.
  it->second.notifier->setEnabled(false);
  // Drop can run inside this notifier's own activated signal, through OnReadable, so deleting it
  // at once would destroy the sender during the call.
  it->second.notifier->deleteLater();
  m_connections.erase(it);
  platform::CloseLocalSocket(fd);
}

QByteArray CWindowClassServer::Handle(const QByteArray& line) {
  CWindowClassRequest request;
  if (!ParseWindowClassRequest(std::string_view(line.constData(), static_cast<std::size_t>(line.size())), &request))
    return "REFUSED";
  switch (request.kind) {
    case CWindowClassRequest::Find:
      return IsWindow(m_window) ? "OK" : "NO";
    case CWindowClassRequest::Foreground:
      // The handler runs before the answer is written, so its time counts against the client's
      // answer timeout.
      if (m_foreground) m_foreground();
      return "OK";
    case CWindowClassRequest::Post:
      // Without a filter no message is accepted.
      if (!m_filter || !m_filter(request.message)) return "REFUSED";
      return PostMessageW(m_window, request.message, request.wParam, request.lParam) ? "OK" : "NO";
    default:
      return "REFUSED";
  }
}
