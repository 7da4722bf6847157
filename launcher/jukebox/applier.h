#pragma once

// Applying one game's music plan: one conversion per sound bank, each taken from the conversion
// cache or made on a worker thread, then the game's map file rewritten. Results reach the GUI
// thread as signals.

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "launcher/jukebox/plan.h"
#include "launcher/jukebox/rebuild_bank.h"

namespace jukebox {

// One conversion of one sound bank within an apply run.
struct BankJob {
    QString bank;
    QList<SongAssignment> songs;
    QStringList titles;
    QList<PlanSlot> slotList;
    QSet<int> usedStreams;
    bool usesAll = false;
    bool stage = false;
};

struct Grouping {
    QList<BankJob> jobs;
    int total = 0; // songs to convert
    QString error; // non-empty: the run stops before any conversion
};

// The plan's stages and screens grouped into conversions, reading the game's banks in bankFolder.
Grouping groupSlots(const Plan& plan, const QString& bankFolder);

class Applier : public QObject {
    Q_OBJECT

public:
    explicit Applier(QObject* parent = nullptr);

    // False at once while a run is going on; otherwise starts one on a worker thread.
    bool apply(const QString& gameId, const Plan& plan);
    bool isBusy() const { return m_busy; }

signals:
    void progress(int done, int total, QString what);
    void finished(bool ok, QString message);

public:
    // On the GUI thread, at the end of a run.
    void emitFinished(bool ok, const QString& message);

private:
    bool m_busy = false;
};

} // namespace jukebox
