// A launcher that starts one linked runtime, prints its process id and waits to be killed.
// Usage: games_launcher_stub <settings file> <runtime program>

#include <QCoreApplication>

#include <cstdio>

#include "launcher/core/settings.h"
#include "launcher/games/game_process.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        return 2;
    }
    settings::open(QString::fromLocal8Bit(argv[1]));
    GameProcess process(QStringLiteral("tqb"), 1);
    QString error;
    if (!process.start(QString::fromLocal8Bit(argv[2]), &error, true)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(process.processId()));
    std::fflush(stdout);
    return app.exec();
}
