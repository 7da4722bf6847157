#pragma once

// controls.toml: what the player's keyboard and PC controllers press in every game. Written
// whole by the launcher; every running runtime reads it again when it changes.

#include <QList>
#include <QString>
#include <QStringList>

#include <array>

inline constexpr int XBOX_BUTTONS = 16;
inline constexpr int MAX_KEYS_PER_BUTTON = 2;

// One PC-controller button, by where it sits.
struct PadButtonRow {
    QString name; // the key in [buttons]
    QString description;
    QString examples;       // tooltip; may be empty
    int defaultButton = -1; // Xbox button index, -1 for nothing
};

struct ControlsConfig {
    ControlsConfig();

    bool keyboard = true;
    std::array<QList<int>, XBOX_BUTTONS> keys; // virtual-key codes, at most two, no repeats
    QList<int> buttons;                        // per pad-button row: Xbox button or -1
    QString player2;
};

// The Xbox buttons' names in the file, indexed 0 to 15, and the launcher's labels for them.
const QStringList& xboxButtonNames();
const QStringList& xboxButtonLabels();
int xboxButtonIndex(const QString& name);

const QList<PadButtonRow>& padButtonTable();

// controls.toml in the settings folder: written by the launcher, read by every runtime.
QString controlsFilePath();

// The text writeControlsFile writes.
QByteArray controlsFileText(const ControlsConfig& config);

ControlsConfig readControlsFile();
bool writeControlsFile(const ControlsConfig& config, QString* error = nullptr);

// Every double-quoted string of a value, in order, read as TOML basic strings.
QStringList quotedStrings(const QString& value);

// The names of the connected game controllers, each once.
QStringList gamepadNames();
