#pragma once

// The runtimes' process groups, which end with the launcher however it ends.

#include <QList>
#include <QMutex>

class QProcess;

// The runtimes that end with the launcher. Each runtime runs in a process group of its own and
// gets SIGKILL when the launcher dies, however it dies (set up in the child by
// prepareJobChild); the groups assigned here are also ended when the launcher exits in order,
// which takes the runtimes' own children with them.
class JobHandle final {
public:
    JobHandle() = default;
    ~JobHandle();
    JobHandle(const JobHandle&) = delete;
    JobHandle& operator=(const JobHandle&) = delete;

    void record(qint64 processId);
    // Ends every recorded group now.
    void endAll();

private:
    QMutex m_lock;
    QList<qint64> m_groups;
};

// The process-wide job, made on first use.
JobHandle* launcherJob();
// False for a null job or a non-positive id; otherwise records the process's group.
bool assignToJob(JobHandle* job, qint64 processId);
// Sets the child-side part on a QProcess before it starts: its own process group and the
// parent-death signal (a child whose launcher is already gone exits at once). The signal follows
// the thread that starts the process, so start it from the GUI thread, which lives as long as
// the launcher.
void prepareJobChild(QProcess& process);
