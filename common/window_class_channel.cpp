#include "common/window_class_channel.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <cstdlib>

#include "common/window_class_request.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace {

constexpr int kConnectTimeoutMs = 3000;
constexpr int kAnswerTimeoutMs = 10000;
constexpr qint64 kMaxLine = 128;

QByteArray Request(const std::wstring& className, const QByteArray& line) {
  const QString path = windowclass::SocketPath(className);
  if (path.isEmpty()) return QByteArray();
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(kConnectTimeoutMs)) return QByteArray();
  // Only a window of this user is asked or told anything.
  if (!platform::SocketPeerIsSameUser(static_cast<int>(socket.socketDescriptor()))) {
    socket.abort();
    return QByteArray();
  }
  socket.write(line + '\n');
  if (!socket.waitForBytesWritten(kConnectTimeoutMs)) return QByteArray();
  QByteArray answer;
  while (!answer.contains('\n')) {
    if (!socket.waitForReadyRead(kAnswerTimeoutMs)) break;
    answer += socket.read(kMaxLine);
    if (answer.size() > kMaxLine) break;
  }
  socket.disconnectFromServer();
  return answer.trimmed();
}

}  // namespace

namespace windowclass {

QString SocketPath(const std::wstring& className) {
  QString name = QString::fromStdWString(className);
  // One window of a class per user session, as windows are per desktop.
  const char* session = std::getenv("XDG_SESSION_ID");
  if (session && *session) {
    QString id = QString::fromLocal8Bit(session);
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
  QByteArray line = "POST " + QByteArray::number(message) + ' ' + QByteArray::number(quint64(wParam)) + ' ' +
                    QByteArray::number(qint64(lParam));
  return Request(className, line) == "OK";
}

bool SetForeground(const std::wstring& className) { return Request(className, "FOREGROUND") == "OK"; }

}  // namespace windowclass

CWindowClassServer::CWindowClassServer(const std::wstring& className, HWND window, QObject* parent)
    : QObject(parent), m_className(className), m_window(window) {}

CWindowClassServer::~CWindowClassServer() {
  if (m_server) m_server->close();
}

bool CWindowClassServer::Listen() {
  if (m_server) return m_server->isListening();
  m_server = new QLocalServer(this);
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  const QString path = windowclass::SocketPath(m_className);
  if (path.isEmpty()) return false;
  // The caller holds the program's machine-wide lock, so a socket left at
  // this path belongs to a process that has ended.
  QLocalServer::removeServer(path);
  if (!m_server->listen(path)) return false;
  connect(m_server, &QLocalServer::newConnection, this, &CWindowClassServer::OnConnection);
  return true;
}

void CWindowClassServer::OnConnection() {
  while (QLocalSocket* socket = m_server->nextPendingConnection()) {
    if (!platform::SocketPeerIsSameUser(static_cast<int>(socket->socketDescriptor()))) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
      QByteArray buffered = socket->property("veskaLine").toByteArray() + socket->read(kMaxLine + 1);
      const int end = buffered.indexOf('\n');
      if (end < 0) {
        if (buffered.size() > kMaxLine) socket->abort();
        else socket->setProperty("veskaLine", buffered);
        return;
      }
      socket->setProperty("veskaLine", QByteArray());
      socket->write(Handle(buffered.left(end).trimmed()) + '\n');
      socket->flush();
    });
  }
}

QByteArray CWindowClassServer::Handle(const QByteArray& line) {
  CWindowClassRequest request;
  if (!ParseWindowClassRequest(std::string_view(line.constData(), static_cast<std::size_t>(line.size())), &request))
    return "REFUSED";
  switch (request.kind) {
    case CWindowClassRequest::Find:
      return IsWindow(m_window) ? "OK" : "NO";
    case CWindowClassRequest::Foreground:
      if (m_foreground) m_foreground();
      return "OK";
    case CWindowClassRequest::Post:
      if (!m_filter || !m_filter(request.message)) return "REFUSED";
      return PostMessageW(m_window, request.message, request.wParam, request.lParam) ? "OK" : "NO";
    default:
      return "REFUSED";
  }
}
