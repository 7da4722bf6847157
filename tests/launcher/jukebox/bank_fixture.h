#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// Synthetic stream banks and bank descriptors in the games' layouts.
namespace jukeboxtest {

struct FixtureStream {
    int id = 0;
    int formatTag = 0x69; // Xbox ADPCM; anything else is kept by a rebuild
    int channels = 2;
    int rate = 44100;
    QByteArray data;
    bool relative = false; // version 2 only
};

// A bank of the version (1 or 2) holding the streams in table order, each on a 2048-byte
// boundary; version 2 packs relative streams 4-aligned in the area after the header area.
QByteArray buildBank(int version, const QList<FixtureStream>& streams);

// Xbox ADPCM data of a sine at the level (1.0 = full scale) lasting about seconds.
QByteArray adpcmTone(double frequency, double level, int channels, int rate, double seconds);

struct CueRecord {
    quint32 word0;
    quint32 word1;
    float time;
};
CueRecord playRecord(int stream, bool looping, float time = 0.0f);
CueRecord endCueRecord(float time = 0.0f);

// A version 6 descriptor with the records at 64 and a sound table of the stream ids at the end.
QByteArray buildDescriptor(const QList<CueRecord>& records, const QList<int>& soundIds = {});

} // namespace jukeboxtest
