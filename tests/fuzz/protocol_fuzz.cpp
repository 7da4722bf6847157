// The server's JSON lines and the rendezvous datagrams through the protocol readers: one line
// parsed, then read as every message the launcher knows and written back again.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>

#include "launcher/rodado/json_fields.h"
#include "launcher/rodado/protocol_lobby.h"
#include "launcher/rodado/protocol_match.h"
#include "launcher/rodado/protocol_requests.h"
#include "launcher/rodado/protocol_session.h"
#include "launcher/rodado/protocol_stats.h"
#include "launcher/rodado/protocol_udp.h"

namespace {

// One parsed object goes through fromJson and toJson for each listed message type, whatever type
// the line itself names. The fold over the comma operator runs the types in list order within a
// single call. The written objects are dropped, not compared with the input, so a round trip that
// loses a field goes unnoticed here.
template <class... Messages>
void readAs(const QJsonObject& object) {
    ((void)protocol::toJson(protocol::fromJson<Messages>(object)), ...);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray line(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    // Text that fails to parse gives a null document, so this one test stops both bad JSON and a
    // top-level array such as [1]; the error value is not consulted.
    if (!document.isObject()) {
        return 0;
    }
    using namespace protocol;
    const QJsonObject object = document.object();
    // A message type is covered only if it is named here. Most types meet fields meant for
    // another, and an input of {} reaches them all with every field absent.
    readAs<Lobbies, Lobby, LobbyLeft, LobbyChat, LobbyRated, Queued, QueueLeft, MatchFound,
           MatchPeer, MatchGo, MatchCancelled, MatchResult, Series, ResultAck, Spectate,
           SpectateFeed, SpectateEnd, Hello, Ping, Auth, Login, Register, Logout, Tunnel, QueueJoin,
           QueueLeave, MatchAccept, MatchDecline, UdpTunnel, PingReport, MatchState, Result,
           SeriesReady, Feed, DesyncReport, CrashReport, ReportFile, ReportDone, ProfileRequest,
           LeaderboardRequest, RodadoRequest, LobbyList, LobbyCreate, LobbyJoin, LobbyLeave,
           LobbyReady, LobbySettings, LobbyRole, LobbyCharacter, LobbyChatRequest, LobbyRate,
           UpdateOffer, Welcome, Account, Pong, LoggedOut, Error, Notice, ReportSaved, Profile,
           Leaderboard, RodadoStatus, UdpHello, UdpHelloAck, Punch, PunchAck, UdpPing, UdpPong>(
        object);
    return 0;
}
