/*
 * Turns the player's music choice, a string such as "preset:" plus a soundtrack id, into a plan
 * that says which song each slot of a game plays. buildPlan reads the choice and gets a map from
 * slot key to song reference out of presetSongs, shuffleSongs or a stored playlist. It then
 * resolves each reference against the soundtracks at hand and writes one entry per catalogue slot,
 * with notes for what could not be honoured. A slot without a usable song keeps the game's own
 * music. Track and soundtrack pointers refer into the caller's lists, which must stay unchanged
 * while they are in use.
 */
#include "launcher/jukebox/plan.h"

#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>

#include <algorithm>

namespace jukebox {

namespace {

const QString OWN = QStringLiteral("own");
const QString PRESET_PREFIX = QStringLiteral("preset:");
const QString SHUFFLE_PREFIX = QStringLiteral("shuffle:");
const QString PLAYLIST_PREFIX = QStringLiteral("playlist:");
constexpr double SHORTEST_STAGE_SECONDS = 40;
constexpr double SHORTEST_MENU_SECONDS = 45;

// A finish slot feeds the finish stream and nothing else. buildPlan treats it apart: its song is
// handed to the stages, and its own entry gets no bank.
bool isFinishSlot(const Slot& slot) {
    return slot.streams.size() == 1 && slot.streams.front() == STREAMS_FINISH;
}

// Lengths of 0 mean "not stated" and count as long enough.
bool longEnough(const Track& track, double seconds) {
    return track.seconds <= 0 || track.seconds >= seconds;
}

bool isMenuSong(const Track& track) {
    return (track.kind == QLatin1String("menu") || track.kind == QLatin1String("theme")) &&
           longEnough(track, SHORTEST_MENU_SECONDS);
}

// The soundtrack's track order decides between several fitting songs. Tracks with a stated length
// under 45 s are passed over.
const Track* firstOfKind(const Soundtrack& soundtrack, const char* kind) {
    for (const Track& track : soundtrack.tracks) {
        if (track.kind == QLatin1String(kind) && longEnough(track, SHORTEST_MENU_SECONDS)) {
            return &track;
        }
    }
    return nullptr;
}

// An index outside the track list, such as -1, means that the soundtrack has no select song.
const Track* selectTrackOf(const Soundtrack& soundtrack) {
    const int index = soundtrack.selectTrack;
    return index >= 0 && index < soundtrack.tracks.size() ? &soundtrack.tracks[index] : nullptr;
}

bool isStage(const Slot& slot) {
    return slot.arena >= 0;
}

// A uniform index below n from one 32-bit output, as the shuffle draws it.
quint32 randomBelow(QRandomGenerator& generator, quint32 n) {
    // The high half of the 64-bit product scales the draw to the range: an output of 0x80000000
    // with n = 10 gives 5. Each call uses up exactly one output.
    return static_cast<quint32>((static_cast<quint64>(generator.generate()) * n) >> 32);
}

// Keeps a track together with its soundtrack, because a song reference needs the soundtrack's id
// as well as the track's path.
struct Candidate {
    const Soundtrack* soundtrack;
    const Track* track;
};

QString refOf(const Candidate& candidate) {
    return songRef(candidate.soundtrack->id, candidate.track->path);
}

} // namespace

// The pointer refers into slotList and holds only until that list changes; an unknown key gives
// null.
const PlanSlot* Plan::find(const QString& key) const {
    for (const PlanSlot& slot : slotList) {
        if (slot.key == key) {
            return &slot;
        }
    }
    return nullptr;
}

// "preset:abc" gives "abc" and "shuffle:*" gives "*". An own, playlist or unknown choice gives an
// empty string.
QString setSoundtrack(const QString& set) {
    if (set.startsWith(PRESET_PREFIX)) {
        return set.mid(PRESET_PREFIX.size());
    }
    if (set.startsWith(SHUFFLE_PREFIX)) {
        return set.mid(SHUFFLE_PREFIX.size());
    }
    return {};
}

// Checks only the form of the choice, not whether the soundtrack exists. "*" stands for all
// soundtracks and is accepted for a shuffle, while "preset:*" and an empty string are refused.
bool validSet(const QString& set) {
    if (set == QLatin1String("own") || playlistIndex(set) >= 0) {
        return true;
    }
    const QString soundtrack = setSoundtrack(set);
    return !soundtrack.isEmpty() &&
           (soundtrack != QLatin1String("*") || set.startsWith(SHUFFLE_PREFIX));
}

// Playlists count from 1 in the string and from 0 in the result: "playlist:2" gives 1, while
// "playlist:4" and "playlist:x" give -1.
int playlistIndex(const QString& set) {
    if (!set.startsWith(PLAYLIST_PREFIX)) {
        return -1;
    }
    bool ok = false;
    const int number = set.mid(PLAYLIST_PREFIX.size()).toInt(&ok, 10);
    return ok && number >= 1 && number <= 3 ? number - 1 : -1;
}

const Slot* findSlot(const CatalogGame& game, const QString& key) {
    for (const Slot& slot : game.slotList) {
        if (slot.key == key) {
            return &slot;
        }
    }
    return nullptr;
}

// Ids match without regard to case, unlike the slot keys in findSlot.
const Soundtrack* findSoundtrack(const QList<Soundtrack>& soundtracks, const QString& id) {
    for (const Soundtrack& soundtrack : soundtracks) {
        if (soundtrack.id.compare(id, Qt::CaseInsensitive) == 0) {
            return &soundtrack;
        }
    }
    return nullptr;
}

// Splits a reference at its first slash into soundtrack id and file name, and looks both up
// without regard to case. Only the name of the track's file is compared, not its folder, and the
// first match wins. soundtrackId is written on success only, in the soundtrack's own spelling.
const Track* resolveSong(const QString& ref, const QList<Soundtrack>& soundtracks,
                         QString* soundtrackId) {
    const qsizetype slash = ref.indexOf(QLatin1Char('/'));
    // This refuses a reference with no slash and one with an empty id.
    if (slash <= 0) {
        return nullptr;
    }
    const Soundtrack* soundtrack = findSoundtrack(soundtracks, ref.left(slash));
    if (!soundtrack) {
        return nullptr;
    }
    const QString fileName = ref.mid(slash + 1);
    for (const Track& track : soundtrack->tracks) {
        if (QFileInfo(track.path).fileName().compare(fileName, Qt::CaseInsensitive) == 0) {
            if (soundtrackId) {
                *soundtrackId = soundtrack->id;
            }
            return &track;
        }
    }
    return nullptr;
}

bool isStageSong(const Track& track) {
    return (track.kind == QLatin1String("stage") || track.kind == QLatin1String("other")) &&
           longEnough(track, SHORTEST_STAGE_SECONDS);
}

// The first track that qualifies by title or tag wins. The title is compared in lower case, but
// the tag must match exactly.
const Track* finisherTrack(const Soundtrack& soundtrack) {
    for (const Track& track : soundtrack.tracks) {
        if (track.title.toLower().contains(QLatin1String("zendrak")) ||
            track.tags.contains(QLatin1String("zendrak"))) {
            return &track;
        }
    }
    return nullptr;
}

// Gives every stage that has a bank a song from one soundtrack. Each stage and track pair is
// scored, the best pairs are taken first with each song used once, and stages left without a match
// get the unused songs. The result is empty only when there are no candidates or no such stages.
QMap<QString, const Track*> matchPreset(const CatalogGame& game, const Soundtrack& soundtrack) {
    QList<const Track*> candidates;
    for (const Track& track : soundtrack.tracks) {
        if (isStageSong(track)) {
            candidates.append(&track);
        }
    }
    // A soundtrack without proper stage songs falls back to everything except stingers, still with
    // the 40 s minimum.
    if (candidates.isEmpty()) {
        for (const Track& track : soundtrack.tracks) {
            if (track.kind != QLatin1String("stinger") &&
                longEnough(track, SHORTEST_STAGE_SECONDS)) {
                candidates.append(&track);
            }
        }
    }
    QMap<QString, const Track*> result;
    if (candidates.isEmpty()) {
        return result;
    }
    QList<const Slot*> stages;
    for (const Slot& slot : game.slotList) {
        if (isStage(slot) && !slot.bank.isEmpty()) {
            stages.append(&slot);
        }
    }

    struct Pair {
        int stage;
        int candidate;
        int score;
    };
    QList<Pair> pairs;
    for (int s = 0; s < stages.size(); ++s) {
        const Slot& stage = *stages[s];
        const QString name = stage.name.toLower();
        for (int c = 0; c < candidates.size(); ++c) {
            const Track& track = *candidates[c];
            const QString title = track.title.toLower();
            // The stage's name in the title counts most. A shared tag adds 4 when it has several
            // words and 2 when it has one; a tag of several words found only in the title adds 3.
            // For a stage "Ice Cave" tagged "ice", a track "Ice Cave Theme" with the same tag
            // scores 6 + 2 = 8. The title is in lower case here, so a tag with capitals cannot
            // match it.
            int score = title.contains(name) ? 6 : 0;
            for (const QString& tag : stage.tags) {
                const bool severalWords = tag.contains(QLatin1Char(' '));
                if (track.tags.contains(tag)) {
                    score += severalWords ? 4 : 2;
                } else if (severalWords && title.contains(tag)) {
                    score += 3;
                }
            }
            if (score > 0) {
                pairs.append({s, c, score});
            }
        }
    }
    // The stable sort keeps equal scores in stage order and then track order, so the same
    // soundtrack gives the same match each time.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Pair& a, const Pair& b) { return a.score > b.score; });

    QList<const Track*> assigned(stages.size(), nullptr);
    QList<bool> used(candidates.size(), false);
    for (const Pair& pair : pairs) {
        // A better pair has already taken this stage or this song.
        if (assigned[pair.stage] || used[pair.candidate]) {
            continue;
        }
        assigned[pair.stage] = candidates[pair.candidate];
        used[pair.candidate] = true;
    }
    QList<const Track*> spares;
    for (int c = 0; c < candidates.size(); ++c) {
        if (!used[c]) {
            spares.append(candidates[c]);
        }
    }
    qsizetype filled = 0;
    for (int s = 0; s < stages.size(); ++s) {
        if (!assigned[s]) {
            // Unmatched stages take the spare songs in order, then start over from the first
            // candidate. With three candidates, the first one matched, and four open stages, these
            // get songs 2, 3, 1 and 2.
            assigned[s] = filled < spares.size()
                              ? spares[filled]
                              : candidates[(filled - spares.size()) % candidates.size()];
            ++filled;
        }
        result.insert(stages[s]->key, assigned[s]);
    }
    return result;
}

// Picks the songs of a preset for each slot, by screen first and by stage match otherwise. A slot
// for which the soundtrack has nothing is left out of the map, which buildPlan reads as the game's
// own music. An unknown game gives an empty map.
QMap<QString, QString> presetSongs(const QString& gameId, const Soundtrack& soundtrack) {
    QMap<QString, QString> songs;
    const CatalogGame* game = gameCatalog(gameId);
    if (!game) {
        return songs;
    }
    const QMap<QString, const Track*> stageMatch = matchPreset(*game, soundtrack);
    for (const Slot& slot : game->slotList) {
        const Track* track = nullptr;
        if (slot.screen == QLatin1String("select")) {
            track = selectTrackOf(soundtrack);
        } else if (slot.screen == QLatin1String("menu")) {
            track = firstOfKind(soundtrack, "menu");
            // A theme song stands in when no menu song is long enough.
            if (!track) {
                track = firstOfKind(soundtrack, "theme");
            }
        } else if (slot.screen == QLatin1String("zendrak")) {
            track = finisherTrack(soundtrack);
        } else if (isStage(slot)) {
            track = stageMatch.value(slot.key, nullptr);
        }
        if (track) {
            songs.insert(slot.key, songRef(soundtrack.id, track->path));
        }
    }
    return songs;
}

// Draws songs from one soundtrack, or from all of them for "*". The result depends only on the
// game, the soundtracks and draw, so the same draw gives the same songs again. That also makes the
// order of random calls matter: first the stage shuffle, then one pick for each screen slot that
// has songs, in slot order. An extra call in between would change every later pick.
QMap<QString, QString> shuffleSongs(const CatalogGame& game, const QList<Soundtrack>& soundtracks,
                                    const QString& soundtrackId, quint32 draw) {
    // Mixing in the game's id gives each game its own sequence for the same draw. The fixed hash
    // seed of 0 keeps the per-process seed of Qt's hash tables out of it.
    const quint32 gameHash = static_cast<quint32>(qHash(game.id, 0));
    QRandomGenerator generator(draw ^ gameHash);

    QList<Candidate> stageSongs, menuSongs, selectSongs, finisherSongs;
    const bool every = soundtrackId == QLatin1String("*");
    for (const Soundtrack& soundtrack : soundtracks) {
        if (!every && soundtrack.id.compare(soundtrackId, Qt::CaseInsensitive) != 0) {
            continue;
        }
        for (const Track& track : soundtrack.tracks) {
            if (isStageSong(track)) {
                stageSongs.append({&soundtrack, &track});
            }
            if (isMenuSong(track)) {
                menuSongs.append({&soundtrack, &track});
            }
        }
        if (const Track* select = selectTrackOf(soundtrack)) {
            selectSongs.append({&soundtrack, select});
        }
        if (const Track* finisher = finisherTrack(soundtrack)) {
            finisherSongs.append({&soundtrack, finisher});
        }
    }
    // A Fisher-Yates shuffle from the end: position i swaps with any position from 0 to i, itself
    // included.
    for (qsizetype i = stageSongs.size() - 1; i >= 1; --i) {
        const quint32 j = randomBelow(generator, static_cast<quint32>(i + 1));
        std::swap(stageSongs[i], stageSongs[j]);
    }

    QMap<QString, QString> songs;
    qsizetype k = 0;
    for (const Slot& slot : game.slotList) {
        const QList<Candidate>* screenSongs = nullptr;
        if (slot.screen == QLatin1String("select")) {
            screenSongs = &selectSongs;
        } else if (slot.screen == QLatin1String("menu")) {
            screenSongs = &menuSongs;
        } else if (slot.screen == QLatin1String("zendrak")) {
            screenSongs = &finisherSongs;
        }
        if (screenSongs) {
            if (!screenSongs->isEmpty()) {
                // Screen slots pick independently of each other, so two of them can get the same
                // song.
                const quint32 pick =
                    randomBelow(generator, static_cast<quint32>(screenSongs->size()));
                songs.insert(slot.key, refOf((*screenSongs)[pick]));
            }
        } else if (isStage(slot) && !slot.bank.isEmpty() && !stageSongs.isEmpty()) {
            // Stages walk through the shuffled list, so a song comes back only after all the
            // others have had a turn: five stages and three songs play 0, 1, 2, 0, 1.
            songs.insert(slot.key, refOf(stageSongs[k % stageSongs.size()]));
            ++k;
        }
    }
    return songs;
}

// Builds the plan for one game. An unknown game gives an empty plan; otherwise every catalogue
// slot gets an entry, and an entry without a songPath means the game's own music.
Plan buildPlan(const QString& gameId, const Config& config, const QList<Soundtrack>& soundtracks) {
    Plan plan;
    const CatalogGame* game = gameCatalog(gameId);
    if (!game) {
        return plan;
    }
    const QString soundtrackPart = setSoundtrack(config.set);
    const int playlist = playlistIndex(config.set);

    QMap<QString, QString> songs;
    const bool named = !soundtrackPart.isEmpty() && soundtrackPart != QLatin1String("*");
    const Soundtrack* soundtrack = named ? findSoundtrack(soundtracks, soundtrackPart) : nullptr;
    // With a missing soundtrack the song map stays empty, so all slots keep their own music and
    // one note covers them together.
    if (named && !soundtrack) {
        plan.notes.append(
            QStringLiteral("The soundtrack \"%1\" is not in the music folder: the game's own "
                           "music plays.")
                .arg(soundtrackPart));
    } else if (config.set.startsWith(PRESET_PREFIX)) {
        // A preset without a soundtrack names nothing: the game's own music everywhere.
        if (soundtrack) {
            songs = presetSongs(gameId, *soundtrack);
        }
    } else if (config.set.startsWith(SHUFFLE_PREFIX)) {
        songs = shuffleSongs(*game, soundtracks, soundtrackPart, config.shuffleDraw);
    } else if (playlist >= 0) {
        songs = config.playlists[playlist];
    }

    // The finish song is looked up before any entry is built, since stages need it and may come
    // earlier in the catalogue than the finish slot. If several finish slots have a song, the last
    // one that resolves counts.
    QString finishPath, finishTitle;
    for (const Slot& slot : game->slotList) {
        if (!isFinishSlot(slot)) {
            continue;
        }
        const QString song = songs.value(slot.key);
        if (song.isEmpty() || song == OWN) {
            continue;
        }
        if (const Track* track = resolveSong(song, soundtracks)) {
            finishPath = track->path;
            finishTitle = track->title;
        }
    }

    for (const Slot& slot : game->slotList) {
        PlanSlot entry;
        entry.key = slot.key;
        entry.arena = slot.arena;
        entry.screen = slot.screen;
        entry.streams = slot.streams;
        // The finish song travels with the stage entries, so the finish slot itself names no bank.
        entry.bank = isFinishSlot(slot) ? QString() : slot.bank;
        if (isStage(slot) && !slot.bank.isEmpty()) {
            entry.finishPath = finishPath;
            entry.finishTitle = finishTitle;
        }
        const QString song = songs.value(slot.key);
        if (!song.isEmpty() && song != OWN) {
            QString soundtrackId;
            if (const Track* track = resolveSong(song, soundtracks, &soundtrackId)) {
                // A slot without a bank cannot take a song. A note explains this for playlists
                // only; presets and shuffles pass over it in silence.
                if (!slot.bank.isEmpty()) {
                    entry.soundtrack = soundtrackId;
                    entry.songPath = track->path;
                    entry.songTitle = track->title;
                } else if (playlist >= 0) {
                    plan.notes.append(QStringLiteral("%1 keeps the game's own music: %2")
                                          .arg(slot.name, slot.why));
                }
            } else {
                plan.notes.append(QStringLiteral("%1: the song \"%2\" is not in the music folder "
                                                 "any more; the game's own plays.")
                                      .arg(slot.name, song));
            }
        }
        plan.slotList.append(entry);
    }
    return plan;
}

// Gives the choice as text for display. The fixed cases must come first, because whatever reaches
// the end without the shuffle prefix is cut and worded as a preset. A soundtrack that is not in
// the list is shown by its id instead of its title.
QString describeChoice(const QString& set, const QList<Soundtrack>& soundtracks) {
    if (set.isEmpty() || set == OWN) {
        return QStringLiteral("The game's own music");
    }
    if (set == QLatin1String("shuffle:*")) {
        return QStringLiteral("Every soundtrack, shuffled");
    }
    if (set.startsWith(PLAYLIST_PREFIX)) {
        return QStringLiteral("My Playlist %1").arg(set.mid(PLAYLIST_PREFIX.size()));
    }
    const bool shuffled = set.startsWith(SHUFFLE_PREFIX);
    const QString id = shuffled ? set.mid(SHUFFLE_PREFIX.size()) : set.mid(PRESET_PREFIX.size());
    const Soundtrack* soundtrack = findSoundtrack(soundtracks, id);
    const QString name = soundtrack ? soundtrack->title : id;
    return QStringLiteral("%1, %2").arg(name, shuffled ? QStringLiteral("shuffled")
                                                       : QStringLiteral("preset"));
}

} // namespace jukebox
