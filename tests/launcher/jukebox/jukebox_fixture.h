#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A private settings file and music folder for each test.
class JukeboxTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Creates an (empty) file below the music folder; returns its absolute path.
    QString addFile(const QString& relativePath, const QByteArray& content = "x");
    QString musicDir() const { return m_dir.path() + QStringLiteral("/music"); }

private:
    QTemporaryDir m_dir;
};
