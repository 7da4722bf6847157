/*
 * Checks a game id and a music set, stores the set if one was given, prints the resulting plan and
 * then has an Applier prepare it while a local event loop waits. Both checks come before the
 * settings are read or written, so a bad argument changes nothing. The new set is saved before the
 * preparation starts and stays saved if that fails.
 */
#include "launcher/jukebox/plan_printer.h"

#include <QDir>
#include <QEventLoop>
#include <QTextStream>

#include <cstdio>

#include "launcher/core/game_catalog.h"
#include "launcher/games/jukebox_map.h"
#include "launcher/jukebox/applier.h"
#include "launcher/jukebox/config.h"
#include "launcher/jukebox/plan.h"
#include "launcher/jukebox/soundtrack.h"

namespace {

// The exit code of a preparation that could not be started.
constexpr int EXIT_NOT_STARTED = 2;
// Covers a rejected argument; a preparation that started and then failed returns the same value.
constexpr int EXIT_FAILED = 1;

// The path decides, not the title: an empty songPath means that no song replaces the slot's music.
QString songText(const jukebox::PlanSlot& slot, const QList<jukebox::Soundtrack>& soundtracks) {
    if (slot.songPath.isEmpty()) {
        return QStringLiteral("the game's own");
    }
    const jukebox::Soundtrack* soundtrack = jukebox::findSoundtrack(soundtracks, slot.soundtrack);
    // A soundtrack that the scan did not find is shown by its id, so the line still names it.
    const QString name = soundtrack ? soundtrack->title : slot.soundtrack;
    return name + QStringLiteral(": ") + slot.songTitle;
}

} // namespace

int printJukeboxPlan(const QString& gameId, const QString& set) {
    // An unknown id would get settings and a map file of its own for a game that does not exist.
    if (!GameCatalog::instance().find(gameId)) {
        QStringList ids;
        for (const GameInfo& game : GameCatalog::instance().games) {
            ids.append(game.id);
        }
        QTextStream(stderr) << "There is no game \"" << gameId << "\": the games are "
                            << ids.join(QStringLiteral(", ")) << ".\n";
        return EXIT_FAILED;
    }
    // An empty set is no error here: it keeps the stored one, which is then printed.
    if (!set.isEmpty() && !jukebox::validSet(set)) {
        QTextStream(stderr) << "The music set \"" << set
                            << "\" is not one of own, preset:<soundtrack>, shuffle:<soundtrack>, "
                               "shuffle:*, playlist:<n> (n from 1 to 3); nothing was saved.\n";
        return EXIT_FAILED;
    }
    const QString folder = jukebox::musicFolder();
    const QList<jukebox::Soundtrack> soundtracks = jukebox::scanMusicFolder(folder);
    jukebox::Config config = jukebox::loadConfig(gameId);
    if (!set.isEmpty()) {
        // Only this field changes; the rest of the config goes back as it was loaded.
        config.set = set;
        jukebox::saveConfig(gameId, config);
    }
    const jukebox::Plan plan = jukebox::buildPlan(gameId, config, soundtracks);

    QTextStream out(stdout);
    out << "music folder " << QDir::toNativeSeparators(folder) << ": " << soundtracks.size()
        << " soundtracks\n";
    out << "set " << config.set << ": " << jukebox::describeChoice(config.set, soundtracks) << "\n";
    for (const jukebox::PlanSlot& slot : plan.slotList) {
        out << slot.key << " (" << (slot.bank.isEmpty() ? QStringLiteral("no bank") : slot.bank)
            << "): " << songText(slot, soundtracks) << "\n";
    }
    for (const QString& note : plan.notes) {
        out << "note: " << note << "\n";
    }
    // Shows the whole plan before the preparation begins.
    out.flush();

    jukebox::Applier applier;
    QEventLoop loop;
    bool ok = false;
    QObject::connect(&applier, &jukebox::Applier::progress,
                     [&out](int done, int total, const QString& what) {
                         // The count starts at zero: with done 0 and total 5 the line reads 1/5.
                         out << "preparing " << done + 1 << "/" << total << ": " << what << "\n";
                         out.flush();
                     });
    QObject::connect(&applier, &jukebox::Applier::finished,
                     [&](bool succeeded, const QString& message) {
                         ok = succeeded;
                         out << (ok ? "done: " : "failed: ") << message << "\n";
                         out.flush();
                         loop.quit();
                     });
    // Returning here skips the loop, which only the finished handler ends.
    if (!applier.apply(gameId, plan)) {
        return EXIT_NOT_STARTED;
    }
    loop.exec();
    // The path is printed after a failed preparation too; the exit code tells the two apart.
    out << "map " << QDir::toNativeSeparators(jukebox::mapFilePath(gameId)) << "\n";
    out.flush();
    return ok ? 0 : 1;
}
