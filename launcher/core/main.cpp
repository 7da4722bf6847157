#include <QApplication>
#include <QCommandLineParser>

#include "launcher/core/launcher_log.h"
#include "launcher/core/settings.h"
#include "launcher/core/stand_in_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("BRUXLauncher"));
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption config(QStringLiteral("config"), QStringLiteral("Settings file."),
                              QStringLiteral("path"));
    parser.addOption(config);
    parser.process(app);
    settings::open(parser.value(config));
    launcherLog(QStringLiteral("launcher: started"));
    StandInWindow window;
    window.show();
    return app.exec();
}
