/*
 * Checks how the audio decoder behaves with its loadable module present and absent. The second
 * test decodes in place, then copies the running program into an empty folder and starts the copy
 * with BRUX_MEDIA_PROBE_AWAY set. That variable lets the first test run in the copy, where the
 * module cannot be found.
 */
#include "host/media_foundation/audio_decoder.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

using host::media_foundation::DecodeAudioFile;
using host::media_foundation::DecodeStatus;

// Runs in a copy of this program that sits in a folder without the decoder module.
TEST(MediaLoader, AwayFromTheModule) {
    if (!std::getenv("BRUX_MEDIA_PROBE_AWAY")) {
        GTEST_SKIP() << "runs in the copy the next test makes";
    }
    const host::media_foundation::DecodeResult result = DecodeAudioFile(
        "/nonexistent/song.wav", {[](int, int) {}, [](const int16_t*, size_t) { return true; }});
    EXPECT_EQ(result.status, DecodeStatus::Unavailable);
    const std::string reason = host::media_foundation::UnavailableReason();
    EXPECT_NE(reason.find("libbrux_media_ffmpeg.so"), std::string::npos) << reason;
    EXPECT_EQ(host::media_foundation::ErrorText(-2), "error -2");
}

// Beside the program the module loads on the first decode; copied away, every decode reports
// the missing libraries, with the loader's reason.
TEST(MediaLoader, LoadsBesideTheProgramAndSaysWhenMissing) {
    const host::media_foundation::DecodeResult here = DecodeAudioFile(
        "/nonexistent/song.wav", {[](int, int) {}, [](const int16_t*, size_t) { return true; }});
    // CannotOpen instead of Unavailable means that the module did load and that the missing song
    // file was what failed.
    EXPECT_EQ(here.status, DecodeStatus::CannotOpen);
    EXPECT_TRUE(host::media_foundation::UnavailableReason().empty());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString copy = dir.filePath("media_loader_test");
    // On Linux this path is the running program itself, wherever it was built.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/proc/self/exe"), copy));
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner);
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BRUX_MEDIA_PROBE_AWAY"), QStringLiteral("1"));
    // Left in place, this path could still lead the loader to the module.
    environment.remove(QStringLiteral("LD_LIBRARY_PATH"));
    probe.setProcessEnvironment(environment);
    probe.start(copy, {QStringLiteral("--gtest_filter=MediaLoader.AwayFromTheModule")});
    ASSERT_TRUE(probe.waitForFinished(60000));
    const QByteArray output = probe.readAllStandardOutput();
    EXPECT_EQ(probe.exitCode(), 0) << output.toStdString();
    // A skipped test also exits with 0, so the output has to show that one test really passed.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

} // namespace
