/*
 * Checks the functions that turn ranks, series, match results and lists of searchers into the
 * sentences shown to the player. The tests are mainly tables: a row holds the input, often as JSON
 * text, and the exact wording expected for it, and the loop below the table names the row through
 * SCOPED_TRACE when it fails. No page or server is involved. Only the searchers test depends on
 * shared state, the game catalogue, which it loads itself.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "launcher/core/game_catalog.h"
#include "launcher/pages/queue_texts.h"
#include "launcher/pages/rank_ladder.h"
#include "launcher/rodado/json_fields.h"
#include "launcher/rodado/protocol_match.h"

namespace {

// Text that is not valid JSON, or whose top level is not an object, gives an empty object rather
// than an error. A typing slip in a case therefore shows up as a wrong sentence, not as a parse
// failure.
QJsonObject parse(const char* json) {
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

QJsonArray parseArray(const char* json) {
    return QJsonDocument::fromJson(QByteArray(json)).array();
}

// The first rank has no "from" and so is open downwards; each later rank starts at its own "from"
// and ends just below the next one's.
const char* LADDER = R"([{"title":"A"},{"title":"B","from":1200},{"title":"C","from":1400}])";

} // namespace

TEST(RankLadder, TitleNextAndThresholds) {
    const QJsonArray ranks = parseArray(LADDER);
    struct Case {
        int elo;
        const char* title;
        const char* next;
    };
    // The ratings sit on both sides of each threshold: 1199 is still A, while 1200 is already B
    // and names C as the next goal. From 1400 on there is no higher rank, so the text for the next
    // one is empty.
    for (const Case& c :
         {Case{900, "A", "B at 1200"}, Case{1199, "A", "B at 1200"}, Case{1200, "B", "C at 1400"},
          Case{1399, "B", "C at 1400"}, Case{1400, "C", ""}, Case{3000, "C", ""}}) {
        SCOPED_TRACE(c.elo);
        EXPECT_EQ(rankTitleFor(ranks, c.elo), QString::fromUtf8(c.title));
        EXPECT_EQ(nextRankText(ranks, c.elo), QString::fromUtf8(c.next));
    }
    // A rank's upper end is the next rank's threshold less one, so B with C at 1400 ends at 1399.
    EXPECT_EQ(rankThresholdsText(ranks),
              QStringLiteral("A: below 1200\nB: 1200 to 1399\nC: 1400 and up"));
    EXPECT_EQ(rankThresholdsText(parseArray(R"([{"title":"Only"}])")),
              QStringLiteral("Only: below 0"));
    // A "from" that is null has to read the same as one that is absent.
    EXPECT_EQ(rankThresholdsText(parseArray(R"([{"title":"N","from":null},{"title":"M",)"
                                            R"("from":10}])")),
              QStringLiteral("N: below 10\nM: 10 and up"));
    // With no ranks at all, the three functions give empty text, whatever the rating.
    EXPECT_TRUE(rankThresholdsText({}).isEmpty());
    EXPECT_TRUE(rankTitleFor({}, 1500).isEmpty());
    EXPECT_TRUE(nextRankText({}, 1500).isEmpty());
}

// Both Elo forms: keyed by account name (titles in the entry) and the flat record the server
// sends (titles at the series' top level).
TEST(QueueTexts, SeriesResultReadsBothEloForms) {
    // The flat form is built from the protocol's own struct, so this case also breaks if toJson
    // writes names that the text function does not read.
    protocol::Series flat;
    flat.series = QStringLiteral("s1");
    flat.state = QStringLiteral("over");
    flat.ranked = true;
    flat.opponent = QStringLiteral("bob");
    flat.you = 3;
    flat.them = 1;
    flat.outcome = QStringLiteral("won");
    flat.winner = QStringLiteral("alice");
    flat.elo = protocol::EloChange{1500, 1512, 12};
    flat.titleBefore = QStringLiteral("Iron");
    flat.titleAfter = QStringLiteral("Bronze");
    const QJsonObject flatJson = protocol::toJson(flat);
    // Here the Elo entry has to be picked by account name: alice's says -12 and bob's +10. The
    // score is already given from the player's side, hence 1-3 for the loser.
    const QJsonObject keyed = parse(
        R"({"state":"over","ranked":true,"opponent":"bob","you":1,"them":3,"outcome":"won",)"
        R"("winner":"bob","elo":{"bob":{"before":1500,"after":1510,"delta":10},"alice":)"
        R"({"before":1500,"after":1488,"delta":-12,"title_before":"Iron","title_after":"Iron"}}})");
    struct Case {
        QJsonObject series;
        bool ranked;
        const char* me;
        const char* text;
    };
    // carol has no entry in the keyed form, so her sentence ends after the score, without Elo or
    // rank. A series without "you" and "them" reads as 0-0. In a forfeit, "left" is compared with
    // the player's name to tell "You left" from "bob left". An unchanged title gives "Rank:
    // Iron.", a changed one the sentence about moving up or down.
    const Case cases[] = {
        {flatJson, true, "alice",
         "You won the set against bob, 3-1! Elo 1500 -> 1512 (+12). Ranked up to Bronze!"},
        {keyed, true, "alice", "bob won the set, 1-3. Elo 1500 -> 1488 (-12). Rank: Iron."},
        {keyed, true, "carol", "bob won the set, 1-3."},
        {parse(R"({"outcome":"forfeit","left":"alice","opponent":"bob","you":1,"them":0,)"
               R"("elo":{"before":1500,"after":1500,"delta":0},"title_before":"Iron",)"
               R"("title_after":"Bronze"})"),
         true, "alice",
         "You left the set against bob at 1-0: it counts as a loss. Elo 1500 -> 1500 (+0). "
         "Ranked down to Bronze."},
        {parse(R"({"outcome":"forfeit","left":"bob","opponent":"bob"})"), true, "alice",
         "bob left the set at 0-0: you win it."},
        {parse(R"({"outcome":"timeout","opponent":"bob"})"), true, "alice",
         "The set against bob ended without a result (0-0): no Elo change."},
        {parse(R"({"outcome":"left","left":"alice","opponent":"bob","you":2,"them":1})"), false,
         "alice", "You left the series against bob (2-1)."},
        {parse(R"({"outcome":"left","left":"bob","opponent":"bob"})"), false, "alice",
         "bob left the series (0-0)."},
        {parse(R"({"outcome":"disconnected","opponent":"bob"})"), false, "alice",
         "The connection to bob was lost: the series is over (0-0)."},
        {parse(R"({"outcome":"declined","opponent":"bob"})"), false, "alice",
         "No rematch with bob (0-0)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(seriesResultText(c.series, c.ranked, QString::fromUtf8(c.me)),
                  QString::fromUtf8(c.text));
    }
}

TEST(QueueTexts, MatchResultLines) {
    struct Case {
        const char* result;
        bool ranked;
        const char* line;
    };
    // The first two rows cover both Elo forms, keyed by name and flat. Without "you_won" even an
    // agreed match falls back to the general line, which prints the status with spaces for
    // underscores, as in "no show both". For an abandoned match, "side" equal to "left_side" means
    // that the player's own game closed, so 2 and 2 gives "Your game closed", while the ranked
    // flag picks the wording. In the last row only bob has an Elo entry, so alice's line shows
    // none.
    const Case cases[] = {
        {R"({"status":"agreed","you_won":true,"opponent":"bob","score":"2-1",)"
         R"("elo":{"alice":{"before":1500,"after":1516,"delta":16}}})",
         true, "You beat bob 2-1 (confirmed by both players), Elo 1500 -> 1516 (+16)"},
        {R"({"status":"agreed","you_won":false,"opponent":"bob","score":"0-2",)"
         R"("elo":{"before":1500,"after":1500,"delta":0}})",
         true, "You lost to bob 0-2 (confirmed by both players), Elo 1500 -> 1500 (+0)"},
        {R"({"status":"agreed","opponent":"bob"})", false,
         "Match against bob ended: agreed (does not count)"},
        {R"({"status":"disputed","opponent":"bob"})", false,
         "The two reports differ; the match does not count."},
        {R"({"status":"abandoned","opponent":"bob","side":1,"left_side":1})", true,
         "You left the match against bob: your game closed during it."},
        {R"({"status":"abandoned","opponent":"bob","side":1,"left_side":2})", true,
         "bob left the match: their game closed or dropped out."},
        {R"({"status":"abandoned","opponent":"bob","side":2,"left_side":2})", false,
         "Your game closed during the match against bob: it does not count."},
        {R"({"status":"abandoned","opponent":"bob","side":2,"left_side":1})", false,
         "bob's game closed during the match: it does not count."},
        {R"({"status":"no_show_both","opponent":"bob","elo":{"bob":{"before":1}}})", true,
         "Match against bob ended: no show both (does not count)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(matchResultLine(parse(c.result), c.ranked, QStringLiteral("alice")),
                  QString::fromUtf8(c.line));
    }
}

TEST(QueueTexts, SeriesCardStates) {
    struct Case {
        const char* series;
        bool ranked;
        bool chosen;
        qint64 elapsed;
        const char* info;
        bool canChoose;
    };
    // The time shown is "seconds_left" less the elapsed seconds and stops at zero: 20 - 5 gives 15
    // s, and 20 - 25 gives 0 s. The player counts as ready through either "you_ready" or the local
    // chosen flag; if the opponent is ready too, the card announces the start and offers no
    // choice. If only the player is ready, it waits for bob. "keeps" is compared with the player's
    // name to tell who picks again. The match under way is "played" plus one, so 2 played means
    // match 3.
    const Case cases[] = {
        {R"({"state":"between","opponent":"bob","them_ready":true,"seconds_left":20})", false,
         false, 5, "bob wants a rematch! (15 s)", true},
        {R"({"state":"between","opponent":"bob","mode":"quorl","seconds_left":20})", false, false,
         0, "Rematch? Back to character select (20 s)", true},
        {R"({"state":"between","opponent":"bob","mode":"chess","seconds_left":20})", false, false,
         25, "Rematch? (0 s)", true},
        {R"({"state":"between","opponent":"bob","mode":"quorl","them_ready":true})", false, true, 0,
         "Starting: character select...", false},
        {R"({"state":"between","opponent":"bob","you_ready":true,"them_ready":true})", false, false,
         0, "Starting the rematch...", false},
        {R"({"state":"between","opponent":"bob","seconds_left":9})", false, true, 0,
         "Rematch chosen: waiting for bob (9 s).", false},
        {R"({"state":"between","opponent":"bob","mode":"quorl","seconds_left":9})", true, false, 0,
         "The next match starts at character select as soon as both games are ready (9 s). "
         "Leaving the set now counts as losing it.",
         true},
        {R"({"state":"between","opponent":"bob","seconds_left":9,"keeps":"alice"})", true, false, 0,
         "You keep your fighter, bob picks again: the next match starts as soon as both games "
         "are ready (9 s). Leaving the set now counts as losing it.",
         true},
        {R"({"state":"between","opponent":"bob","seconds_left":9,"keeps":"bob"})", true, false, 0,
         "bob keeps their fighter, you pick yours again: the next match starts as soon as both "
         "games are ready (9 s). Leaving the set now counts as losing it.",
         true},
        {R"({"state":"playing","opponent":"bob","played":0})", true, false, 0,
         "Match 1 against bob under way.", false},
        {R"({"state":"playing","opponent":"bob","played":2,"opponent_title":"Gold"})", false, false,
         0, "Match 3 against bob (Gold) under way.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        const SeriesCardText card =
            seriesCardText(parse(c.series), c.ranked, c.chosen, c.elapsed, QStringLiteral("alice"));
        EXPECT_EQ(card.info, QString::fromUtf8(c.info));
        EXPECT_EQ(card.canChoose, c.canChoose);
    }
    // One object is read as both kinds: only the ranked title mentions "need", as FIRST TO 3. The
    // opponent's name is put in capitals in the title and the score.
    const QJsonObject set = parse(R"({"state":"between","opponent":"bob","need":3,"you":2,)"
                                  R"("them":1})");
    const SeriesCardText ranked = seriesCardText(set, true, false, 0, QStringLiteral("alice"));
    EXPECT_EQ(ranked.title, QStringLiteral("SET  |  FIRST TO 3  |  VS BOB"));
    EXPECT_EQ(ranked.score, QStringLiteral("YOU 2 - 1 BOB"));
    EXPECT_EQ(seriesCardText(set, false, false, 0, {}).title, QStringLiteral("PLEMO  |  VS BOB"));
}

TEST(QueueTexts, SearchingLineAndSearchers) {
    struct Case {
        qint64 total, inQueue;
        bool mine;
        const char* line;
    };
    // When the player is searching too, the numbers count the others only: a total of 4 reads "you
    // and 4 more". A total of 0 decides the line by itself, even with 3 given for the queue. If
    // both numbers are equal, the "of them" part is dropped, so 4 and 4 gives "4 searching for X".
    for (const Case& c :
         {Case{0, 3, true, "only you searching"}, Case{0, 0, false, "nobody searching"},
          Case{4, 4, true, "you and 4 more searching for X"},
          Case{4, 4, false, "4 searching for X"},
          Case{7, 3, true, "you and 7 more searching, 3 of them for X"},
          Case{7, 3, false, "7 searching, 3 of them for X"},
          Case{2, 0, true, "you and 2 more searching, none for X"},
          Case{2, 0, false, "2 searching, none for X"}}) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(searchingLine(c.total, c.inQueue, c.mine, QStringLiteral("X")),
                  QString::fromUtf8(c.line));
    }
    EXPECT_EQ(queueKey("tqb", "quorl", true), QStringLiteral("tqb/quorl/ranked"));

    // The expected text is built from the catalogue's short titles, and the pointers returned by
    // find are used below without a check, so loading has to succeed first.
    ASSERT_TRUE(GameCatalog::instance().load());
    QJsonArray searchers;
    // Seven names in one game go over the five that the line spells out, which leaves "and 2
    // more".
    for (int i = 1; i <= 7; ++i) {
        searchers.append(QJsonObject{{"name", QStringLiteral("p%1").arg(i)},
                                     {"game", "tqko"},
                                     {"queue", "tqko/quorl/ranked"}});
    }
    // This entry is the player and the next one has a blank name; neither may appear in the line.
    searchers.append(QJsonObject{{"name", "alice"}, {"game", "tqb"}, {"queue", "tqb/quorl"}});
    searchers.append(QJsonObject{{"name", ""}, {"game", "tqb"}});
    // A game id without a title in the line is shown as it is, here zz, and so is the mode name
    // odd in the tooltip. The last part of the queue key becomes "no death traps".
    searchers.append(
        QJsonObject{{"name", "<b>eve</b>"}, {"game", "zz"}, {"queue", "zz/odd/casual/no-traps"}});
    searchers.append(QJsonObject{{"name", "dan"}, {"game", "tqb"}, {"queue", "tqb/quorl/casual"}});
    const SearchersText out = searchersText(searchers, QStringLiteral("alice"), "tqb");
    const QString tqb = GameCatalog::instance().find("tqb")->shortTitle;
    const QString tqko = GameCatalog::instance().find("tqko")->shortTitle;
    // The game passed to searchersText comes first, so dan's group leads although the seven others
    // were added before him.
    EXPECT_EQ(out.text, QStringLiteral("Searching now: %1: dan  \u00b7  %2: p1, p2, p3, p4, p5 and "
                                       "2 more  \u00b7  zz: <b>eve</b>")
                            .arg(tqb, tqko));
    EXPECT_FALSE(out.toolTip.contains("alice"));
    // The line keeps the name's markup as typed, but the tooltip has to escape it, because Qt
    // renders tooltip text that looks like HTML as rich text.
    EXPECT_FALSE(out.toolTip.contains("<b>"));
    EXPECT_TRUE(out.toolTip.contains("&lt;b&gt;eve&lt;/b&gt;: zz, Plemo odd, no death traps"))
        << out.toolTip.toStdString();
    EXPECT_TRUE(searchersText({}, "alice", "tqb").text.isEmpty());
}
