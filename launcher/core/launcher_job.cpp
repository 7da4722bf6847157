/*
 * Keeps the ids of process groups under a mutex and ends those groups when asked, or when the
 * static job is destroyed at an orderly exit.
 */
#include "launcher/core/launcher_job.h"

#include <QProcess>

#include "host/jobs/jobs.h"

JobHandle::~JobHandle() {
    endAll();
}

void JobHandle::record(qint64 processId) {
    QMutexLocker locker(&m_lock);
    if (!m_groups.contains(processId)) {
        m_groups.append(processId);
    }
}

void JobHandle::endAll() {
    QMutexLocker locker(&m_lock);
    // Clearing the list below makes a second call, such as the destructor's, find nothing to end.
    for (const qint64 leader : m_groups) {
        host::jobs::EndGroup(leader);
    }
    m_groups.clear();
}

JobHandle* launcherJob() {
    static JobHandle job;
    return &job;
}

bool assignToJob(JobHandle* job, qint64 processId) {
    if (!job || processId <= 0) {
        return false;
    }
    job->record(processId);
    return true;
}

void prepareJobChild(QProcess& process) {
    const int64_t parent = host::jobs::CurrentProcessId();
    process.setChildProcessModifier([parent] { host::jobs::PrepareChild(parent); });
}
