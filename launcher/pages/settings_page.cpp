/*
 * Builds the scrolling form of launcher settings and keeps it in step with the server connection
 * and the router's port mapping. The constructor assembles the groups first and fills the server
 * fields last, because the refresh methods write to widgets the groups create. Controls get their
 * stored value before their handler is connected, so opening the page stores nothing; from then on
 * a handler writes the matching settings key. The server address and fingerprint differ: they wait
 * in their fields until Connect is clicked. Signals from the server client and the port mapper
 * arrive later and refresh what is displayed.
 */
#include "launcher/pages/settings_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "launcher/core/display_modes.h"
#include "launcher/core/game_catalog.h"
#include "launcher/core/settings.h"
#include "launcher/core/ui_kit.h"
#include "launcher/games/build_page.h"
#include "launcher/rodado/fingerprint.h"
#include "launcher/rodado/server_client.h"
#include "launcher/rodado/upnp_mapper.h"

namespace {

// Where the matchmaking server stands, named in the relay texts.
const char* const SERVER_LOCATION = "Frankfurt";
// Port fields start above the well-known ports 0 to 1023, which some systems reserve for
// privileged programs. The upper end is the largest 16-bit number, so a value from such a field
// survives the cast to quint16 unchanged.
constexpr int MIN_PORT = 1024;
constexpr int MAX_PORT = 65535;

// One row of the sound group. The id is both the argument of settings::volume and the end of the
// settings key, so changing it loses the stored level. The label and tooltip are untranslated
// source texts that go through tr() when the row is built.
struct Channel {
    const char* id;
    const char* label;
    const char* toolTip;
};

// QT_TRANSLATE_NOOP only marks the texts for the translation tools. Its context has to stay
// "SettingsPage", because that is where this class's tr() looks them up. The array's order is the
// order of the rows.
const Channel CHANNELS[] = {
    {"master", QT_TRANSLATE_NOOP("SettingsPage", "Master"),
     QT_TRANSLATE_NOOP("SettingsPage", "Everything the games play, movies too. Above 100 % is "
                                       "louder than the games themselves.")},
    {"music", QT_TRANSLATE_NOOP("SettingsPage", "Music"),
     QT_TRANSLATE_NOOP("SettingsPage", "The menus' and the arenas' music, the jukebox's songs "
                                       "too.")},
    {"effects", QT_TRANSLATE_NOOP("SettingsPage", "Sound effects"),
     QT_TRANSLATE_NOOP("SettingsPage", "Hits, blocks, specials, the menus' sounds.")},
    {"voices", QT_TRANSLATE_NOOP("SettingsPage", "Fighter voices"),
     QT_TRANSLATE_NOOP("SettingsPage", "The fighters' shouts and lines.")},
    {"announcer", QT_TRANSLATE_NOOP("SettingsPage", "Announcer"),
     QT_TRANSLATE_NOOP("SettingsPage",
                       "\"Round one, fight!\", the fighters' names, the finishes.")},
    {"environment", QT_TRANSLATE_NOOP("SettingsPage", "Environment"),
     QT_TRANSLATE_NOOP("SettingsPage", "The arenas' own sounds: wind, crowds, machines.")},
};

// Settings keys are plain ASCII literals, so the Latin-1 conversion keeps them exactly.
QString key(const char* name) {
    return QString::fromLatin1(name);
}

// Word wrap lets a long note follow the width of its column instead of forcing the page wider.
QLabel* mutedNote(const QString& text) {
    QLabel* label = makeLabel(text, "Muted");
    label->setWordWrap(true);
    return label;
}

// Sets the tick before connecting, so the initial value is not written back. The handler keeps the
// settingKey pointer and not a copy of the text, so callers must pass a string that outlives the
// box, such as a literal. The owner is the connection's context: when it is destroyed, the handler
// goes too.
QCheckBox* settingBox(const QString& text, bool value, const char* settingKey, QObject* owner) {
    auto* box = new QCheckBox(text);
    box->setChecked(value);
    QObject::connect(box, &QCheckBox::toggled, owner,
                     [settingKey](bool on) { settings::setValue(key(settingKey), on); });
    return box;
}

// The range has to come before the value: a new QSpinBox ends at 99, so a port such as 7777 set
// first would be cut to 99. A stored value outside the range is shown as the nearest bound, and it
// is not written back because callers connect their handler afterwards.
QSpinBox* numberBox(int low, int high, int value) {
    auto* box = new QSpinBox;
    box->setRange(low, high);
    box->setValue(value);
    return box;
}

// Gives the form that the resolution setting is stored in, such as 1920x1080, so sizes can be
// compared with it as text.
QString sizeText(const QSize& size) {
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// Passing the group to the constructor installs the layout on it. Widgets added as rows become the
// group's children, which is why the builders create them without a parent and do not delete them.
QFormLayout* formOf(QGroupBox* group) {
    auto* form = new QFormLayout(group);
    return form;
}

} // namespace

SettingsPage::SettingsPage(ServerClient* client, QWidget* parent) : Page(parent), m_client(client) {
    QVBoxLayout* column = makeScrolledColumn(this);
    column->addWidget(makePageHeader(
        tr("Settings"), tr("Saved to %1").arg(QDir::toNativeSeparators(settings::iniPath()))));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(4);
    // The numbers after a widget are row, column, row span and column span. Wide groups span both
    // columns, while the Rodado and display groups stand side by side in row 1.
    grid->addWidget(buildServerGroup(), 0, 0, 1, 2);
    grid->addWidget(buildRodadoGroup(), 1, 0);
    grid->addWidget(buildDisplayGroup(), 1, 1);
    grid->addWidget(buildSoundGroup(), 2, 0, 1, 2);
    grid->addWidget(buildGameFoldersGroup(), 3, 0, 1, 2);
    // Decided once, while the page is built: with a games folder present, row 4 stays empty and
    // the development settings have no controls here.
    if (!settings::hasGamesFolder()) {
        grid->addWidget(buildToolsGroup(), 4, 0, 1, 2);
    }
    column->addLayout(grid);
    column->addStretch(1);
    // Both connections are made after the groups exist, since the slots use their labels without
    // checking for null. Signing in recomputes the relay note because its text depends on the
    // client's ping and welcome data.
    connect(m_client, &ServerClient::stateChanged, this, &SettingsPage::refreshServer);
    connect(m_client, &ServerClient::loggedIn, this, &SettingsPage::updateRelayNote);
    // The client signals changes only, so the fields and the state need this first fill.
    refreshServer();
}

SettingsPage::~SettingsPage() = default;

// The auto-connect box stores itself on a click, but the address and fingerprint have no handler
// of their own here. applyServer reads both when Connect is clicked, so a half-typed address is
// not stored.
QWidget* SettingsPage::buildServerGroup() {
    auto* group = new QGroupBox(tr("SERVER"));
    QFormLayout* form = formOf(group);
    m_address = new QLineEdit;
    m_address->setPlaceholderText(tr("host:7777"));
    form->addRow(tr("Address"), m_address);
    m_fingerprint = new QLineEdit;
    m_fingerprint->setPlaceholderText(
        tr("SHA-256 of the server certificate (the server's host gives it out)"));
    form->addRow(tr("Fingerprint"), m_fingerprint);
    form->addRow(QString(), settingBox(tr("Connect when the launcher starts"),
                                       settings::value(key("server/auto_connect"), true).toBool(),
                                       "server/auto_connect", this));
    auto* buttons = new QWidget;
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    auto* connectButton = new QPushButton(tr("Connect"));
    auto* disconnectButton = new QPushButton(tr("Disconnect"));
    auto* pin = new QPushButton(tr("Pin presented certificate"));
    row->addWidget(connectButton);
    row->addWidget(disconnectButton);
    row->addWidget(pin);
    row->addStretch(1);
    form->addRow(QString(), buttons);
    m_state = makeLabel(QString(), "Muted");
    form->addRow(tr("State"), m_state);
    m_presented = makeLabel(QString(), "Muted");
    m_presented->setWordWrap(true);
    // The fingerprint comes from outside the launcher, so it is shown literally and not
    // interpreted as rich text. Mouse selection lets the user copy it for comparison.
    m_presented->setTextFormat(Qt::PlainText);
    m_presented->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(tr("Presented"), m_presented);
    connect(connectButton, &QPushButton::clicked, this, &SettingsPage::applyServer);
    connect(disconnectButton, &QPushButton::clicked, m_client, &ServerClient::disconnectFrom);
    // Copies the presented fingerprint into the field and stops there: it is stored, like a typed
    // one, at the next click on Connect. Before a server has presented a certificate there is
    // nothing to copy and the field keeps its text.
    connect(pin, &QPushButton::clicked, this, [this] {
        const QString presented = m_client->presentedFingerprint();
        if (!presented.isEmpty()) {
            m_fingerprint->setText(formatFingerprint(presented));
        }
    });
    return group;
}

// Runs at construction and at each state change of the client. A field that has the keyboard focus
// is skipped, so a connection that changes state while the user types does not replace the text
// under the cursor.
void SettingsPage::refreshServer() {
    if (!m_address->hasFocus()) {
        m_address->setText(settings::serverAddress());
    }
    if (!m_fingerprint->hasFocus()) {
        m_fingerprint->setText(formatFingerprint(settings::serverFingerprint()));
    }
    switch (m_client->state()) {
    case ServerClient::Offline:
        m_state->setText(tr("offline"));
        break;
    case ServerClient::Connecting:
        m_state->setText(tr("connecting"));
        break;
    case ServerClient::Rodado:
        m_state->setText(tr("connected"));
        break;
    case ServerClient::LoggedIn:
        m_state->setText(tr("signed in"));
        break;
    }
    // The client gives an empty string while it has no presented fingerprint, which is shown as a
    // placeholder instead of a blank row.
    const QString presented = m_client->presentedFingerprint();
    m_presented->setText(presented.isEmpty() ? tr("(none yet)") : formatFingerprint(presented));
}

// Stores both values before emitting, so a directly connected receiver that reads the settings
// finds the new ones. The fingerprint field may hold the display form made by formatFingerprint or
// whatever the user typed, hence the normalizing before it is stored.
void SettingsPage::applyServer() {
    settings::setValue(key("server/address"), m_address->text().trimmed());
    settings::setValue(key("server/fingerprint"), normalizeFingerprint(m_fingerprint->text()));
    emit reconnectRequested();
}

// Rows come first, then the first relay note, then the handlers that do more than store a tick.
// The two IP boxes, the relay note and the router label are kept as members because other methods
// use them after this one returns.
QWidget* SettingsPage::buildRodadoGroup() {
    auto* group = new QGroupBox(tr("RODADO"));
    QFormLayout* form = formOf(group);
    auto* region = new QComboBox;
    fillRegionCombo(region, settings::region());
    form->addRow(tr("Region"), region);
    auto* maxPing = new QComboBox;
    fillMaxPingCombo(maxPing, settings::maxPing());
    form->addRow(tr("Max ping"), maxPing);
    // The manual choice ends at 4 frames. The automatic delay described below is a separate
    // setting and may go higher, up to the 6 its tooltip names.
    QSpinBox* delay = numberBox(0, 4, settings::delay());
    delay->setSuffix(tr(" frames"));
    form->addRow(tr("Input delay"), delay);
    QCheckBox* autoDelay = settingBox(tr("More delay when the ping is high"), settings::autoDelay(),
                                      "rodado/auto_delay", this);
    autoDelay->setToolTip(
        tr("A match with a high ping gets more input delay, about its ping's frames each way but "
           "one (4 frames at 180 ms, 6 at most), so the game rolls back less and fighters jump "
           "less. Both games play the larger delay of the two."));
    form->addRow(QString(), autoDelay);
    QSpinBox* port = numberBox(MIN_PORT, MAX_PORT, settings::gamePort());
    form->addRow(tr("Game UDP port"), port);
    form->addRow(QString(), settingBox(tr("Strict ranked matchmaking by default"),
                                       settings::strict(), "rodado/strict", this));
    QCheckBox* sound = settingBox(tr("Play a sound when a match is found"), settings::matchSound(),
                                  "rodado/match_sound", this);
    sound->setToolTip(tr("A short chime with the MATCH FOUND window, heard over the game you "
                         "wait in."));
    form->addRow(QString(), sound);
    QCheckBox* upnp = settingBox(tr("Open the game port on the router (UPnP)"), settings::upnp(),
                                 "rodado/upnp", this);
    form->addRow(QString(), upnp);
    m_hideIp = settingBox(tr("Hide my IP address from opponents"), settings::hideIp(),
                          "rodado/hide_ip", this);
    m_hideIp->setToolTip(
        tr("Your matches go through the server, so nobody you play can see your address. They "
           "get more ping the farther you and your opponent are from the server (%1): two "
           "players in Europe get about 180 ms this way instead of about 25 ms directly. A match "
           "whose ping that way is too high tries a direct connection instead, unless the box "
           "below is ticked.")
            .arg(QLatin1String(SERVER_LOCATION)));
    form->addRow(QString(), m_hideIp);
    m_hideIpAlways = settingBox(tr("Even when the ping through the server is high"),
                                settings::hideIpAlways(), "rodado/hide_ip_always", this);
    m_hideIpAlways->setToolTip(tr("Every match goes through the server however much ping that "
                                  "costs: no opponent ever sees your address."));
    // The second box only refines the first, so it is grey while the first is off. Disabling
    // leaves its tick alone and emits no toggled signal, so the stored choice comes back when the
    // first box is ticked again.
    m_hideIpAlways->setEnabled(m_hideIp->isChecked());
    form->addRow(QString(), m_hideIpAlways);
    m_relayNote = mutedNote(QString());
    form->addRow(QString(), m_relayNote);
    // Stands until setUpnpMapper hands over a mapper and its current status. The later status
    // texts are shown as plain text.
    m_router = mutedNote(tr("Router: not asked"));
    m_router->setTextFormat(Qt::PlainText);
    form->addRow(tr("Router"), m_router);
    form->addRow(QString(),
                 mutedNote(tr("Ranked uses at least 1 frame. Players who cannot reach each other "
                              "directly, or who hide their IP address, play through the server: "
                              "more ping the farther both are from it.")));
    // Has to follow the creation of both IP boxes and the note label, all of which it reads or
    // writes.
    updateRelayNote();

    // Connected after the combo is filled, since filling it changes the current index. The item's
    // data is stored rather than its visible text, so the setting does not depend on the interface
    // language.
    connect(region, &QComboBox::currentIndexChanged, this, [region] {
        settings::setValue(key("rodado/region"), region->currentData().toString());
    });
    connect(maxPing, &QComboBox::currentIndexChanged, this, [maxPing] {
        settings::setValue(key("rodado/max_ping"), maxPing->currentData().toInt());
    });
    connect(delay, &QSpinBox::valueChanged, this,
            [](int value) { settings::setValue(key("rodado/delay"), value); });
    // The port is stored first, then the mapper is started on the new number. Both conditions
    // matter: m_upnp is null until setUpnpMapper is called, and a user who left UPnP off wants no
    // mapping.
    connect(port, &QSpinBox::valueChanged, this, [this](int value) {
        settings::setValue(key("rodado/game_port"), value);
        if (m_upnp && settings::upnp()) {
            m_upnp->start(static_cast<quint16>(value), false);
        }
    });
    // settingBox connected its own handler to this signal earlier, and Qt calls slots in the order
    // they were connected, so the setting is already stored here. Ticking starts the mapper on the
    // stored port; before a mapper is set, the tick is just remembered.
    connect(upnp, &QCheckBox::toggled, this, [this](bool on) {
        if (on && m_upnp) {
            m_upnp->start(static_cast<quint16>(settings::gamePort()), false);
        }
    });
    // Toggling the main box changes both the availability of the second box and whether the note
    // is visible.
    connect(m_hideIp, &QCheckBox::toggled, this, [this](bool on) {
        m_hideIpAlways->setEnabled(on);
        updateRelayNote();
    });
    connect(m_hideIpAlways, &QCheckBox::toggled, this, &SettingsPage::updateRelayNote);
    return group;
}

// Rebuilds the note from the client's ping, the welcome data and the two IP boxes. It is called on
// sign-in and on a change of either box, so the text is refreshed even while the label is hidden.
void SettingsPage::updateRelayNote() {
    const int rtt = m_client->rttMs();
    // A welcome without this value gives 0, which the test below treats as a server that sets no
    // limit for going direct.
    const int directAbove = m_client->welcome().value(QLatin1String("direct_above_ms")).toInt();
    // Without a positive ping the figures would mean nothing, so the note stays hidden until one
    // is known.
    m_relayNote->setVisible(m_hideIp->isChecked() && rtt > 0);
    // Both cases lead to the same promise that every match is relayed. The figure 2 * rtt takes
    // the opponent to be as far from the server as this player, like the player next door: a ping
    // of 45 ms is shown as 90 ms.
    if (m_hideIpAlways->isChecked() || directAbove < 1) {
        m_relayNote->setText(tr("With this on, every match goes through the server in %1: at "
                                "least %2 ms of ping from here (your ping to it is %3 ms), even "
                                "against a player next door.")
                                 .arg(QLatin1String(SERVER_LOCATION))
                                 .arg(2 * rtt)
                                 .arg(rtt));
    } else {
        // With a limit of 120 ms from the server and a ping of 70 ms, the text names 140 ms
        // through the server and 120 ms as the point where a direct connection is tried.
        m_relayNote->setText(
            tr("With this on, a match goes through the server in %1: at least %2 ms of ping from "
               "here (your ping to it is %3 ms). When that is over %4 ms, the match tries your "
               "opponent directly and plays that way if it is faster: they can then see your "
               "address.")
                .arg(QLatin1String(SERVER_LOCATION))
                .arg(2 * rtt)
                .arg(rtt)
                .arg(directAbove));
    }
}

// The mapper must not be null, as it is used at once, and the page does not delete it. Its status
// is read right after connecting because changes made before this call were not heard. From here
// on the port and UPnP controls can start it.
void SettingsPage::setUpnpMapper(UpnpMapper* mapper) {
    m_upnp = mapper;
    connect(mapper, &UpnpMapper::statusChanged, this, &SettingsPage::setUpnpStatus);
    setUpnpStatus(mapper->status());
}

// An empty status means the mapper has nothing to report, which is worded as UPnP being off.
void SettingsPage::setUpnpStatus(const QString& text) {
    m_router->setText(text.isEmpty() ? tr("not asked (UPnP is off)") : text);
}

QWidget* SettingsPage::buildDisplayGroup() {
    auto* group = new QGroupBox(tr("DISPLAY"));
    QFormLayout* form = formOf(group);
    auto* window = new QComboBox;
    window->addItem(tr("Windowed"), QStringLiteral("windowed"));
    window->addItem(tr("Borderless"), QStringLiteral("borderless"));
    window->addItem(tr("Fullscreen"), QStringLiteral("fullscreen"));
    // findData gives -1 for a stored mode that is not in the list; the maximum turns that into 0,
    // so Windowed is selected instead of nothing.
    window->setCurrentIndex(std::max(0, window->findData(settings::displayMode())));
    form->addRow(tr("Window"), window);

    auto* resolution = new QComboBox;
    resolution->setMaxVisibleItems(16);
    // The size may be invalid when the monitor's mode is unknown. The text then stays empty, which
    // matches no real size in the comparisons below.
    const QSize desktop = currentDesktopMode();
    const QString desktopText = desktop.isValid() ? sizeText(desktop) : QString();
    resolution->addItem(desktop.isValid() ? tr("%1 (your monitor)").arg(desktopText)
                                          : tr("Your monitor's"),
                        QStringLiteral("desktop"));
    // The monitor's own size is left out because the first entry already stands for it. On a
    // 2560x1440 monitor that entry reads "2560x1440 (your monitor)" and carries the data
    // "desktop".
    for (const QSize& size : displayModes()) {
        if (sizeText(size) != desktopText) {
            resolution->addItem(sizeText(size), sizeText(size));
        }
    }
    // A stored size equal to the monitor's has no entry of its own, so it selects entry 0. With
    // 1920x1080 stored on a 1920x1080 monitor the index is 0, yet the setting keeps its number
    // until the user picks something. A stored "desktop" is found by its data.
    const QString stored = settings::resolution();
    int index =
        (!desktopText.isEmpty() && stored == desktopText) ? 0 : resolution->findData(stored);
    // A size the monitor does not list, for instance 1366x768 set with another screen, gets an
    // entry at the end. The page then shows what is really stored instead of quietly selecting
    // another resolution.
    if (index < 0) {
        resolution->addItem(stored, stored);
        index = resolution->count() - 1;
    }
    resolution->setCurrentIndex(index);
    form->addRow(tr("Resolution"), resolution);

    auto* vsync = new QComboBox;
    vsync->addItem(tr("On"), QStringLiteral("on"));
    vsync->addItem(tr("On, G-SYNC or FreeSync monitor"), QStringLiteral("adaptive"));
    vsync->addItem(tr("Off"), QStringLiteral("off"));
    // Two settings fold into one choice, and v-sync off wins: the adaptive flag counts only while
    // v-sync is on. The numbers are positions in the list above, so adding or moving entries means
    // changing them too.
    vsync->setCurrentIndex(!settings::vsync() ? 2 : settings::adaptiveSync() ? 1 : 0);
    vsync->setToolTip(
        tr("On: every frame waits for your monitor, so the picture never tears, even when a "
           "graphics driver is set to force v-sync off.\nOn, G-SYNC or FreeSync monitor: the "
           "monitor follows the game's 60 frames a second instead, as smooth as it gets (turn "
           "G-SYNC or FreeSync on in your graphics driver).\nOff: each frame is shown at once "
           "and may tear."));
    form->addRow(tr("V-sync"), vsync);

    // The step of 5 applies to the arrows and the wheel; any whole number from 70 to 160 can still
    // be typed.
    QSpinBox* brightness = numberBox(70, 160, settings::brightness());
    brightness->setSingleStep(5);
    brightness->setSuffix(tr(" %"));
    brightness->setToolTip(tr("Lifts (or lowers) the games' mid-tones; blacks and whites stay as "
                              "they are. 100 % is the picture as the game draws it."));
    form->addRow(tr("Brightness"), brightness);
    QCheckBox* stretch = settingBox(tr("Stretch Kestrin Ovar to fill the screen"),
                                    settings::stretch4x3(), "display/stretch_4x3", this);
    stretch->setToolTip(tr("Kestrin Ovar has no widescreen mode. Ticked, it fills a widescreen "
                           "monitor, a little wider than drawn; unticked, it keeps its original "
                           "4:3 shape with black bars at the sides."));
    form->addRow(QString(), stretch);
    QCheckBox* frameData =
        settingBox(tr("Frame data in practice"), settings::frameData(), "display/frame_data", this);
    frameData->setToolTip(
        tr("In practice, shows how many frames player 1's last attack takes to hit, and how far "
           "ahead or behind player 1 is after it hits or is blocked. F7 in the game shows or "
           "hides it; F8 makes the dummy block or crouch-block, F6 makes it tech roll up, down, "
           "back or at random when it is knocked down. Practice also records the dummy, "
           "whatever this says: F9 records what your controller does as the dummy, F10 plays it "
           "back, F11 picks one of 8 slots, F12 sets once, repeat or random."));
    form->addRow(QString(), frameData);
    form->addRow(QString(),
                 mutedNote(tr("A game that is running takes these too, its window the next time "
                              "you switch to it. Windowed at your monitor's resolution, the "
                              "window is as large as fits on your screen.")));

    // The handlers follow once the boxes hold their stored values, so neither the fallback to
    // Windowed nor an added resolution is written back by itself.
    connect(window, &QComboBox::currentIndexChanged, this, [window] {
        settings::setValue(key("display/mode"), window->currentData().toString());
    });
    connect(resolution, &QComboBox::currentIndexChanged, this, [resolution] {
        settings::setValue(key("display/resolution"), resolution->currentData().toString());
    });
    connect(vsync, &QComboBox::currentIndexChanged, this, [this, vsync] { applyVsync(vsync); });
    connect(brightness, &QSpinBox::valueChanged, this,
            [](int value) { settings::setValue(key("display/brightness"), value); });
    return group;
}

// Splits the choice back into the two settings read when the list was built: "on" gives v-sync
// without adaptive, "adaptive" gives both, "off" gives neither. Writing the adaptive flag first
// means that a change from off to adaptive does not pass through plain v-sync.
void SettingsPage::applyVsync(QComboBox* choice) {
    const QString data = choice->currentData().toString();
    settings::setValue(key("display/adaptive_sync"), data == QLatin1String("adaptive"));
    settings::setValue(key("display/vsync"), data != QLatin1String("off"));
}

QWidget* SettingsPage::buildSoundGroup() {
    auto* group = new QGroupBox(tr("SOUND"));
    QFormLayout* form = formOf(group);
    // One pass makes a slider and its percentage for each channel. The handler holds its own copy
    // of the id and the label's pointer, as it runs long after the loop has ended.
    for (const Channel& channel : CHANNELS) {
        const QString id = QString::fromLatin1(channel.id);
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* slider = new QSlider(Qt::Horizontal);
        // 100 is the neutral level, so the slider leaves room for half as much again. A stored
        // level beyond 150 is shown as 150.
        slider->setRange(0, 150);
        slider->setSingleStep(5);
        slider->setPageStep(10);
        slider->setValue(settings::volume(id));
        slider->setToolTip(tr(channel.toolTip));
        // Reads the level back from the slider, not from the settings, so the text agrees with the
        // handle even when the stored level was cut to the range.
        QLabel* value = makeLabel(QStringLiteral("%1 %").arg(slider->value()), "Muted");
        // Reserves room for the number so the slider keeps its length while the text changes
        // between, say, "5 %" and "100 %".
        value->setMinimumWidth(48);
        layout->addWidget(slider, 1);
        layout->addWidget(value);
        form->addRow(tr(channel.label), row);
        // The key names the channel: display/volume_master, display/volume_music, ...
        connect(slider, &QSlider::valueChanged, this, [id, value](int level) {
            value->setText(QStringLiteral("%1 %").arg(level));
            // Runs at each change while the handle is dragged, not only on release, which lets a
            // listener follow the movement.
            settings::setValue(QStringLiteral("display/volume_") + id, level);
        });
    }
    form->addRow(QString(),
                 mutedNote(tr("100 % is each game as it sounds on its own. Music, effects, "
                              "voices, announcer and environment go up to the games' own loudest "
                              "(above 100 % for Brevane and Ulmora, a little above for Kestrin "
                              "Ovar); the master makes everything louder still. A running game "
                              "follows at once; a sound already playing keeps its level until "
                              "it starts again.")));
    return group;
}

// Paths are shown with the system's separators and stored with forward slashes: on Windows,
// D:\Games\One in the field is stored as D:/Games/One.
QWidget* SettingsPage::buildGameFoldersGroup() {
    auto* group = new QGroupBox(tr("GAME FOLDERS"));
    QFormLayout* form = formOf(group);
    for (const GameInfo& game : GameCatalog::instance().games) {
        // Copied by value into the handlers below, so they do not depend on the loop's reference.
        const QString id = game.id;
        form->addRow(makeLabel(game.title, "CardTitle"));
        auto* folder = new QLineEdit(QDir::toNativeSeparators(settings::gameFolder(id)));
        auto* folderButton = new QPushButton(tr("..."));
        form->addRow(tr("Folder"), makeFieldRow(folder, folderButton));
        auto* exe = new QLineEdit(QDir::toNativeSeparators(settings::gameExe(id)));
        auto* exeButton = new QPushButton(tr("..."));
        form->addRow(tr("Executable"), makeFieldRow(exe, exeButton));
        // editingFinished comes with Enter or when the field loses the focus, so a path is stored
        // once and not letter by letter. It does not follow from setText, which is why the browse
        // methods store their result themselves.
        connect(folder, &QLineEdit::editingFinished, this, [id, folder] {
            settings::setValue(QStringLiteral("games/%1/folder").arg(id),
                               QDir::fromNativeSeparators(folder->text().trimmed()));
        });
        connect(exe, &QLineEdit::editingFinished, this, [id, exe] {
            settings::setValue(QStringLiteral("games/%1/exe").arg(id),
                               QDir::fromNativeSeparators(exe->text().trimmed()));
        });
        connect(folderButton, &QPushButton::clicked, this,
                [this, id, folder] { browseGameFolder(id, folder); });
        connect(exeButton, &QPushButton::clicked, this,
                [this, id, exe] { browseGameExe(id, exe); });
    }
    return group;
}

// Starts the dialog at the path in the field. A cancelled dialog returns an empty string and
// leaves both field and setting alone. Qt returns paths with forward slashes, so the choice is
// stored as it is and converted only for display.
void SettingsPage::browseGameFolder(const QString& gameId, QLineEdit* field) {
    const QString chosen = QFileDialog::getExistingDirectory(this, tr("Game folder"), field->text(),
                                                             QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty()) {
        return;
    }
    field->setText(QDir::toNativeSeparators(chosen));
    settings::setValue(QStringLiteral("games/%1/folder").arg(gameId), chosen);
}

void SettingsPage::browseGameExe(const QString& gameId, QLineEdit* field) {
    // The runtime programs here have no suffix: the first filter names them.
    const QString chosen =
        QFileDialog::getOpenFileName(this, tr("Game executable"), field->text(),
                                     tr("Programs (*.exe *.py tqb tqko tqn tqt);;All files (*)"));
    if (chosen.isEmpty()) {
        return;
    }
    // As with the folder, setText does not trigger the field's own handler, so the next line has
    // to store the path.
    field->setText(QDir::toNativeSeparators(chosen));
    settings::setValue(QStringLiteral("games/%1/exe").arg(gameId), chosen);
}

// The repository path is converted between native and forward slashes, while the Python entry is
// shown and stored as typed apart from trimmed spaces.
QWidget* SettingsPage::buildToolsGroup() {
    auto* group = new QGroupBox(tr("TOOLS AND DEVELOPMENT"));
    QFormLayout* form = formOf(group);
    auto* python = new QLineEdit(settings::pythonPath());
    form->addRow(tr("Python"), python);
    auto* repo = new QLineEdit(QDir::toNativeSeparators(settings::repoRoot()));
    form->addRow(tr("Repository"), repo);
    auto* ports = new QWidget;
    auto* row = new QHBoxLayout(ports);
    row->setContentsMargins(0, 0, 0, 0);
    // The numbers 1 and 2 select the two instances of the local test, whose ports the handlers
    // below store separately.
    QSpinBox* first = numberBox(MIN_PORT, MAX_PORT, settings::devLocalPort(1));
    QSpinBox* second = numberBox(MIN_PORT, MAX_PORT, settings::devLocalPort(2));
    row->addWidget(first);
    row->addWidget(second);
    row->addStretch(1);
    form->addRow(tr("Local test ports"), ports);
    connect(python, &QLineEdit::editingFinished, this,
            [python] { settings::setValue(key("tools/python"), python->text().trimmed()); });
    connect(repo, &QLineEdit::editingFinished, this, [repo] {
        settings::setValue(key("tools/repo_root"),
                           QDir::fromNativeSeparators(repo->text().trimmed()));
    });
    connect(first, &QSpinBox::valueChanged, this,
            [](int value) { settings::setValue(key("dev/local_port1"), value); });
    connect(second, &QSpinBox::valueChanged, this,
            [](int value) { settings::setValue(key("dev/local_port2"), value); });
    return group;
}
