// The reference for the start-up benchmark: the least a Qt tray program
// does (QApplication, one hidden widget, one icon added), recording its add
// the same way as VESKAManager's recording tray host.
#include <QApplication>
#include <QFile>
#include <QWidget>

#include <cstdlib>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QWidget hidden;
  hidden.setAttribute(Qt::WA_DontShowOnScreen);
  if (const char* log = std::getenv("VESKA_TRAY_HOST_LOG")) {
    QFile file(QString::fromLocal8Bit(log));
    if (file.open(QIODevice::Append | QIODevice::WriteOnly)) file.write("[tray] add: reference\n");
  }
  return QApplication::exec();
}
