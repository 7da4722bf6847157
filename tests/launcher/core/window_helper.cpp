// A process with one top-level window of 320x200 and a smaller dialog it owns; prints "shown"
// once both are on the screen, then runs until killed.
#include <QApplication>
#include <QDialog>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("helper window"));
    window.resize(320, 200);
    window.show();
    QDialog dialog(&window);
    dialog.resize(100, 80);
    dialog.show();
    QTimer::singleShot(300, [] { QTextStream(stdout) << "shown" << Qt::endl; });
    return QApplication::exec();
}
