// A Qt Widgets hello world: the floor of the cold-start benchmark.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Hello"));
    label.resize(320, 120);
    label.show();
    return QApplication::exec();
}
