/*
 * Declares the command line in one table and reads the parsed result back by option name.
 * addLaunchOptions must run before the parser processes the arguments; the other functions that
 * take the parser query it afterwards. readLaunchOptions copies the answers into a plain struct,
 * while small separate checks cover console options, options without effect and unknown pages. The
 * names are plain strings, so a lookup has to be spelled as in the table: Qt only warns about an
 * unregistered name and treats it as not given.
 */
#include "launcher/core/launch_options.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <string_view>

#include "launcher/core/page_names.h"

namespace {

// One row of the table. A row that leaves out the last field gets false, and unavailableOptions
// then names the option when it is used.
struct OptionSpec {
    const char* name;
    const char* valueName; // null for a flag
    const char* help;
    bool actedOn = false; // some code of this version acts on the option
};

// In the order of the help output.
constexpr OptionSpec OPTIONS[] = {
    {"config", "ini", "Settings file to use.", true},
    {"server", "address", "Server address host:port.", true},
    {"fingerprint", "hex", "Pinned SHA-256 certificate fingerprint.", true},
    {"user", "name", "Development: sign in as this account.", true},
    {"password-env", "var",
     "Development: environment variable holding the password (default BRUX_DEV_PASSWORD).", true},
    {"register", nullptr, "Development: create the --user account if needed.", true},
    {"queue", "casual|ranked", "Development: queue right after signing in.", true},
    {"game", "id", "Game to select: tqko, tqb, tqn.", true},
    {"mode", "id", "Mode for --queue.", true},
    {"character", "id", "Character for --queue.", true},
    {"page", "name", "Page to open.", true}, // the help adds the page names
    {"auto-accept", "seconds", "Development: accept found matches after N seconds.", true},
    {"cancel-search", "seconds",
     "Development: cancel the --queue search N seconds after it starts, as CANCEL SEARCH does.",
     true},
    {"local-test", nullptr, "Development: start the two-instance loopback test.", true},
    {"extract", "image", "Open Build game and extract this disc image.", true},
    {"lobby", "host|join|watch",
     "Development: host a lobby (start once both are ready), join it (ready at once) or watch "
     "it (as a spectator).",
     true},
    {"lobby-name", "name", "Development: the lobby's name for --lobby.", true},
    {"lobby-code-file", "path",
     "Development: --lobby host writes its lobby's code to this file, join reads it from there "
     "and joins by the code (Rodado Practice lobbies are never listed).",
     true},
    {"lobby-matches", "n", "Development: matches to play in the --lobby (default 1).", true},
    {"leave-lobby", nullptr,
     "Development: once the --lobby-matches are played, leave the lobby (its game then "
     "closes).",
     true},
    {"leave-lobby-in-match", "seconds",
     "Development: leave the lobby this many seconds into its first match (its game closes at "
     "once).",
     true},
    {"koth", nullptr,
     "Development: --lobby host makes it a King of the Hill lobby (the winner stays on, the rest "
     "wait in line and watch).",
     true},
    {"rate", "n",
     "Development: in a King of the Hill lobby, rate the winner of each match watched (1 to 10), "
     "once this game has shown its end.",
     true},
    {"snap-dir", "folder",
     "Development: save pictures of the window to this folder as the lobby changes, and of the "
     "leaderboard page in both orders.",
     true},
    {"upnp-probe", nullptr, "Find the router (UPnP) and its public address; open no port.", true},
    {"rematches", "n",
     "Development: after a --queue casual match, choose a rematch this many times (a ranked set "
     "plays on by itself).",
     true},
    {"rematch-choice", "choices",
     "Development: what each --rematches choice is, rematch (the same fighters) or select (both "
     "pick again), comma-separated; the last one repeats (default rematch).",
     true},
    {"leave-series", nullptr,
     "Development: once the --rematches are chosen, leave the series at once instead of letting "
     "it run out.",
     true},
    {"solo", nullptr,
     "Development: with --queue, start single player first and search alongside it (standby).",
     true},
    {"practice", "on|off",
     "Practice while a Ranked or Plemo search waits: on or off (saved like the queue pages' "
     "box).",
     true},
    {"search-again", "on|off",
     "Search again once a Ranked set or a Plemo series is over: on or off (saved like the queue "
     "pages' box).",
     true},
    {"death-traps", "on|off",
     "The arenas' death traps in matches this player searches for or hosts, saved (on|off).", true},
    {"updated", "version",
     "Started by an update of this version: waits for it to close, then deletes what it set "
     "aside.",
     true},
    {"auto-update", nullptr, "Development: install an update offered at once, without asking.",
     true},
    {"jukebox", "game",
     "Development: prepare the jukebox's banks for this game from the saved settings, print the "
     "plan, and exit.",
     true},
    {"jukebox-set", "set",
     "Development: with --jukebox, first set the game's music set (own, preset:<soundtrack>, "
     "shuffle:<soundtrack>, shuffle:*, playlist:<n>).",
     true},
    {"jukebox-loops", "folder", "Print the loop the jukebox finds for every song under the folder.",
     true},
};
// Adding or removing a row stops the build until this number is changed with it.
static_assert(std::size(OPTIONS) == 37);

// An option that is absent and one given an empty value both read as an empty string; given()
// tells them apart.
QString text(const QCommandLineParser& parser, const char* name) {
    return parser.value(QString::fromLatin1(name));
}

bool given(const QCommandLineParser& parser, const char* name) {
    return parser.isSet(QString::fromLatin1(name));
}

// Text that is no number reads as 0, as QString::toInt gives it.
int decimal(const QCommandLineParser& parser, const char* name) {
    return text(parser, name).toInt();
}

} // namespace

void addLaunchOptions(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral("BRUX Rodado launcher"));
    // Qt registers help, help-all and version through these two calls, which is why the table has
    // no rows for them.
    parser.addHelpOption();
    parser.addVersionOption();
    for (const OptionSpec& spec : OPTIONS) {
        QString help = QString::fromUtf8(spec.help);
        // The string_view compares characters; == on two const char pointers would compare
        // addresses.
        if (std::string_view(spec.name) == "page") {
            help = QStringLiteral("Page to open: %1.").arg(pages::namesInWords());
        }
        QCommandLineOption option(QString::fromLatin1(spec.name), help);
        // A value name is what makes the parser expect a value; without one the option is a plain
        // flag.
        if (spec.valueName) {
            option.setValueName(QString::fromLatin1(spec.valueName));
        }
        parser.addOption(option);
    }
}

namespace {

// Names from Qt's own options and from the table; each has to be registered with the parser for
// the lookup to work.
constexpr const char* CONSOLE_OPTIONS[] = {"help", "help-all", "version", "jukebox",
                                           "jukebox-loops"};

} // namespace

bool consoleOptionGiven(const QCommandLineParser& parser) {
    return std::any_of(std::begin(CONSOLE_OPTIONS), std::end(CONSOLE_OPTIONS),
                       [&](const char* name) { return given(parser, name); });
}

// Gives the names with their dashes, as they are typed.
QStringList consoleOptionNames() {
    QStringList names;
    for (const char* name : CONSOLE_OPTIONS) {
        names.append(QStringLiteral("--") + QString::fromLatin1(name));
    }
    return names;
}

// Follows the table, so the names come in its order, each once, however they were typed.
QStringList unavailableOptions(const QCommandLineParser& parser) {
    QStringList names;
    for (const OptionSpec& spec : OPTIONS) {
        if (!spec.actedOn && given(parser, spec.name)) {
            names.append(QStringLiteral("--") + QString::fromLatin1(spec.name));
        }
    }
    return names;
}

QString pageOptionProblem(const QCommandLineParser& parser) {
    const QString page = text(parser, "page");
    // No problem to report when the option is absent or its page is known. An option given with an
    // empty value is still looked up.
    if (!given(parser, "page") || pages::indexOf(page) >= 0) {
        return QString();
    }
    // Both values go into one arg call, so a page typed as %2 is shown as typed and not replaced
    // by the page list. An empty page appears as a pair of quotes, which keeps the sentence
    // readable.
    return QCoreApplication::translate("main",
                                       "--page %1: there is no such page; the pages are %2.")
        .arg(page.isEmpty() ? QStringLiteral("\"\"") : page, pages::namesInWords());
}

// Asked for on its own: readLaunchOptions does not copy the settings file into its result.
QString configOption(const QCommandLineParser& parser) {
    return text(parser, "config");
}

// Tests presence, not the value, so an empty version counts here although updatedFrom is then
// empty.
bool hasUpdatedOption(const QCommandLineParser& parser) {
    return given(parser, "updated");
}

// Texts are copied as typed; whether a queue, lobby or mode value makes sense is not checked here.
LaunchOptions readLaunchOptions(const QCommandLineParser& parser) {
    LaunchOptions o;
    o.server = text(parser, "server");
    o.fingerprint = text(parser, "fingerprint");
    o.user = text(parser, "user");
    // Read only when given, so that the struct's own default survives; an unconditional read would
    // overwrite it with an empty string. The numbers below are guarded for the same reason.
    if (given(parser, "password-env")) {
        o.passwordEnv = text(parser, "password-env");
    }
    o.registerAccount = given(parser, "register");
    o.queue = text(parser, "queue");
    o.game = text(parser, "game");
    o.mode = text(parser, "mode");
    o.character = text(parser, "character");
    o.page = text(parser, "page");
    if (given(parser, "auto-accept")) {
        // No limit is applied: -5 stays -5, and a text that is no number gives 0.
        o.autoAcceptSeconds = decimal(parser, "auto-accept");
    }
    if (given(parser, "cancel-search")) {
        // Both -3 and a text that is no number end as 0.
        o.cancelSearchSeconds = std::max(0, decimal(parser, "cancel-search"));
    }
    o.localTest = given(parser, "local-test");
    o.extractImage = text(parser, "extract");
    o.lobby = text(parser, "lobby");
    o.lobbyName = text(parser, "lobby-name");
    o.lobbyCodeFile = text(parser, "lobby-code-file");
    if (given(parser, "lobby-matches")) {
        // At least one match: 0, a negative number and a text that is no number all become 1.
        o.lobbyMatches = std::max(1, decimal(parser, "lobby-matches"));
    }
    o.leaveLobby = given(parser, "leave-lobby");
    if (given(parser, "leave-lobby-in-match")) {
        o.leaveLobbyInMatchSeconds = std::max(1, decimal(parser, "leave-lobby-in-match"));
    }
    o.koth = given(parser, "koth");
    if (given(parser, "rate")) {
        // Kept within 1 to 10: 0 becomes 1, 12 becomes 10, and a text that is no number becomes 1.
        o.rate = std::clamp(decimal(parser, "rate"), 1, 10);
    }
    o.snapDir = text(parser, "snap-dir");
    if (given(parser, "rematches")) {
        // 0 is allowed here and means that no rematch is asked for; negative numbers are raised to
        // it.
        o.rematches = std::max(0, decimal(parser, "rematches"));
    }
    if (given(parser, "rematch-choice")) {
        // Empty parts are dropped, so "rematch,,select" gives two choices and a lone comma gives
        // none. The words are not checked, and spaces around them stay.
        o.rematchChoices =
            text(parser, "rematch-choice").split(QLatin1Char(','), Qt::SkipEmptyParts);
    }
    o.leaveSeries = given(parser, "leave-series");
    o.solo = given(parser, "solo");
    // These three on|off options stay text, because an empty string can say that the option was
    // not given, which a bool could not tell from off.
    o.practice = text(parser, "practice");
    o.searchAgain = text(parser, "search-again");
    o.deathTraps = text(parser, "death-traps");
    o.upnpProbe = given(parser, "upnp-probe");
    o.updatedFrom = text(parser, "updated");
    o.autoUpdate = given(parser, "auto-update");
    return o;
}
