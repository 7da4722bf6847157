// Plays a launcher that starts one runtime in the job. The runtime is a shell that starts a
// child of its own and prints that child's id. Prints "runtime <pid> child <pid>", then either
// waits to be killed ("wait") or ends in order ("exit").
#include <QCoreApplication>
#include <QProcess>
#include <QTextStream>

#include "launcher/core/launcher_job.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool wait = app.arguments().value(1) == QLatin1String("wait");
    QProcess runtime;
    prepareJobChild(runtime);
    runtime.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), QStringLiteral("sleep 60 & echo $!; wait")});
    if (!runtime.waitForStarted() || !runtime.waitForReadyRead()) {
        return 2;
    }
    if (!assignToJob(launcherJob(), runtime.processId())) {
        return 3;
    }
    const QByteArray child = runtime.readLine().trimmed();
    QTextStream(stdout) << "runtime " << runtime.processId() << " child " << child << Qt::endl;
    if (wait) {
        return QCoreApplication::exec();
    }
    return 0;
}
