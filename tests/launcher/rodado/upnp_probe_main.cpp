// The port mapper as a program, so that it can run in a network namespace of its own:
//   rodado_upnp_probe --port P [--probe] --config FILE
// Prints every status and exits once a status ends the sequence.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

#include "launcher/core/settings.h"
#include "launcher/rodado/upnp_mapper.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption portOption(QStringLiteral("port"), QString(), QStringLiteral("port"));
    const QCommandLineOption probeOption(QStringLiteral("probe"));
    const QCommandLineOption configOption(QStringLiteral("config"), QString(),
                                          QStringLiteral("file"));
    parser.addOptions({portOption, probeOption, configOption});
    parser.process(app);
    settings::open(parser.value(configOption));

    UpnpMapper mapper;
    QObject::connect(&mapper, &UpnpMapper::statusChanged, [](const QString& status) {
        std::printf("status %s\n", qPrintable(status));
        std::fflush(stdout);
        if (!status.startsWith(QLatin1String("looking for"))) {
            QCoreApplication::exit(0);
        }
    });
    QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(3); });
    mapper.start(quint16(parser.value(portOption).toUInt()), parser.isSet(probeOption));
    return app.exec();
}
