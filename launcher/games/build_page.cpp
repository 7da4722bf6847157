/*
 * Builds a game from the player's disc image in three phases kept in m_phase: 1 reads and checks
 * the disc, 2 extracts it, 3 runs the game once to compile its code; 0 is idle. Phases 1 and 2 run
 * on a worker thread, whose completions come back to the GUI thread and start the next step.
 * m_gameId is the game on show and m_workGameId the one being built, so the player can look at
 * another game meanwhile. Log and progress are therefore kept per game in m_views.
 */
#include "launcher/games/build_page.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStorageInfo>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <span>
#include <string>

#include "formats/xbe_layout.h"
#include "launcher/core/game_catalog.h"
#include "launcher/core/launcher_log.h"
#include "launcher/core/log_view.h"
#include "launcher/core/settings.h"
#include "launcher/core/ui_kit.h"
#include "launcher/core/writable_folder.h"
#include "launcher/games/game_process.h"
#include "launcher/games/game_texts.h"
#include "launcher/games/xiso_image.h"

namespace {

constexpr qint64 GIB = qint64(1) << 30;
constexpr qint64 MIB = qint64(1) << 20;
constexpr qint64 KIB = 1024;
constexpr qint64 SPARE_BYTES = GIB; // room the first start needs beside the assets
// The bar counts in thousandths, so 250 shows as 25%.
constexpr int PROGRESS_MAX = 1000;
constexpr int PROGRESS_TICK_MS = 500;

QString imageKey(const QString& gameId) {
    return QStringLiteral("games/%1/image").arg(gameId);
}

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// The boot's own check and words: a default.xbe the game would refuse never replaces the one
// that is installed. Empty when the game would take it.
QString bootRefusal(const QByteArray& xbe) {
    formats::xbe::Layout layout;
    std::string why;
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(xbe.constData()),
                                         static_cast<size_t>(xbe.size()));
    return formats::xbe::ParseLayout(bytes, layout, why) ? QString() : QString::fromStdString(why);
}

} // namespace

// Units are powers of 1024: 1610612736 bytes give "1.50 GB". Kilobytes are cut, not rounded, so
// 1535 bytes give "1 KB" and 1023 give "0 KB".
QString formatSize(qint64 bytes) {
    if (bytes >= GIB) {
        return QStringLiteral("%1 GB").arg(double(bytes) / double(GIB), 0, 'f', 2);
    }
    if (bytes >= MIB) {
        return QStringLiteral("%1 MB").arg(double(bytes) / double(MIB), 0, 'f', 1);
    }
    return QStringLiteral("%1 KB").arg(bytes / KIB);
}

// The row is made without a parent, so the caller has to put it into a layout, which then owns it
// along with the field and the button. The field takes the spare width.
QWidget* makeFieldRow(QWidget* field, QWidget* button) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field, 1);
    layout->addWidget(button);
    return row;
}

BuildPage::BuildPage(QWidget* parent) : Page(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 20, 28, 16);
    column->setSpacing(14);
    column->addWidget(makePageHeader(
        tr("Build game"),
        tr("The game is built on your PC from your own disc: the disc image is extracted into "
           "the game's assets folder, then the first launch compiles the game's code library. "
           "Nothing from the game is downloaded.")));
    auto* cards = new QHBoxLayout;
    cards->setSpacing(16);
    QBoxLayout* game = nullptr;
    cards->addWidget(makeCard(tr("Game"), &game), 1);
    m_title = makeLabel(QString(), "Big");
    game->addWidget(m_title);
    for (QLabel*& line : m_statusLines) {
        line = makeLabel(QString(), "Muted");
        line->setWordWrap(true);
        // Titles and paths are shown letter for letter, even if they contain something that looks
        // like markup.
        line->setTextFormat(Qt::PlainText);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        game->addWidget(line);
    }
    game->addStretch(1);
    QBoxLayout* steps = nullptr;
    cards->addWidget(makeCard(tr("Steps"), &steps), 1);
    steps->addWidget(makeLabel(tr("1. Your disc image (.iso or .xiso.iso)"), "Muted"));
    m_path = new QLineEdit;
    m_path->setPlaceholderText(tr("path to your disc image"));
    m_browse = new QPushButton(tr("Browse..."));
    steps->addWidget(makeFieldRow(m_path, m_browse));
    m_extract = new QPushButton(tr("EXTRACT AND BUILD"));
    m_extract->setObjectName(QStringLiteral("Primary"));
    steps->addWidget(m_extract);
    // The runtime's own question and buttons, as the player will see them.
    QLabel* second = makeLabel(
        tr("2. The game then starts once and prepares its code for this PC (a few minutes). "
           "When it asks \"The game code is ready. Start the game now?\", choose No to finish "
           "here (or Yes to play). Again, by hand:"),
        "Muted");
    second->setWordWrap(true);
    steps->addWidget(second);
    m_launch = new QPushButton(tr("Launch once to compile"));
    steps->addWidget(m_launch);
    m_cancelButton = new QPushButton(tr("Cancel"));
    m_cancelButton->setEnabled(false);
    steps->addWidget(m_cancelButton, 0, Qt::AlignRight);
    steps->addStretch(1);
    column->addLayout(cards);
    m_progress = new QProgressBar;
    m_progress->setRange(0, PROGRESS_MAX);
    m_progress->setValue(0);
    m_progress->setFormat(QStringLiteral("%p%"));
    column->addWidget(m_progress);
    m_logs = new QStackedWidget;
    column->addWidget(m_logs, 1);
    // Needs m_logs, to which viewOf adds the new log; it gives the stack a page before setGameId
    // is first called.
    viewOf(m_gameId);

    connect(m_browse, &QPushButton::clicked, this, &BuildPage::browseImage);
    connect(m_extract, &QPushButton::clicked, this, &BuildPage::startExtract);
    connect(m_launch, &QPushButton::clicked, this, &BuildPage::launchFirstTime);
    // Only asks for the stop: the phase goes back to 0 in the handler that sees the work end.
    // Pressed while the disc is still being read, the flag stays set, because onDiscRead does not
    // clear it, and reaches extractAll.
    connect(m_cancelButton, &QPushButton::clicked, this, [this] {
        m_cancel = true;
        if (m_firstLaunch) {
            m_firstLaunch->kill();
        }
    });
    m_progressTimer.setInterval(PROGRESS_TICK_MS);
    connect(&m_progressTimer, &QTimer::timeout, this, &BuildPage::tickProgress);
}

// The extraction job uses this page's m_cancel, m_bytesDone and m_filesDone, so the page has to
// outlive the thread. The thread is also a child of the page, and Qt aborts the program when a
// running QThread is destroyed.
BuildPage::~BuildPage() {
    m_cancel = true;
    if (m_worker) {
        m_worker->wait();
    }
}

// Changes only what is on show. Running work goes on under m_workGameId, and coming back to its
// game brings back the log and progress stored in its view.
void BuildPage::setGameId(const QString& id) {
    m_gameId = id;
    m_path->setText(native(settings::value(imageKey(id)).toString()));
    const GameView& view = viewOf(id);
    m_logs->setCurrentWidget(view.log);
    m_progress->setValue(view.progress);
    m_progress->setFormat(view.format);
    // Cancel acts on the running work, so it is offered only while that work's game is on show.
    m_cancelButton->setEnabled(m_phase != 0 && m_workGameId == id);
    // What a killed extraction left beside this game's assets; never a running one's.
    if (m_phase == 0 || m_workGameId != id) {
        const QString assets =
            QDir(settings::gameFilesFolder(id)).filePath(QStringLiteral("assets"));
        if (const int removed = xiso::removeStaleStaging(assets); removed > 0) {
            launcherLog(QStringLiteral("build %1: removed %2 folder(s) of unfinished extractions")
                            .arg(id)
                            .arg(removed));
        }
    }
    showStatus();
}

// Creates a game's log on first use, so callers need not check whether the game has been shown
// before.
BuildPage::GameView& BuildPage::viewOf(const QString& gameId) {
    GameView& view = m_views[gameId];
    if (!view.log) {
        view.log = new LogView;
        view.format = QStringLiteral("%p%");
        m_logs->addWidget(view.log);
    }
    return view;
}

// Stores the progress of the game being built and touches the shared bar only if that game is on
// show; setGameId puts the stored values back later.
void BuildPage::setProgress(int value, const QString& format) {
    GameView& view = viewOf(m_workGameId);
    view.progress = value;
    view.format = format;
    if (m_workGameId == m_gameId) {
        m_progress->setValue(value);
        m_progress->setFormat(format);
    }
}

void BuildPage::showEvent(QShowEvent* event) {
    Page::showEvent(event);
    // A game started from another page may have built its code meanwhile.
    showStatus();
}

void BuildPage::extractImage(const QString& path) {
    m_path->setText(native(path));
    startExtract();
}

// Lines go to the game being built, even while another is on show. m_workGameId keeps its value
// after the work ends; the game on show is used only before any work has begun.
void BuildPage::log(const QString& line) {
    viewOf(m_workGameId.isEmpty() ? m_gameId : m_workGameId).log->appendLine(line);
}

// Reads m_workGameId for the Cancel button, so that has to be set before the call.
void BuildPage::setBusy(bool busy) {
    for (QWidget* widget : {static_cast<QWidget*>(m_path), static_cast<QWidget*>(m_browse),
                            static_cast<QWidget*>(m_extract), static_cast<QWidget*>(m_launch)}) {
        widget->setEnabled(!busy);
    }
    m_cancelButton->setEnabled(busy && m_workGameId == m_gameId);
    emit busyChanged(busy);
}

// Ends a build that failed before extraction began. It does not stop m_progressTimer, so it does
// not suit later phases. An empty launcherLine keeps the message out of the launcher's log.
void BuildPage::stopWith(const QString& line, const QString& launcherLine) {
    log(line);
    if (!launcherLine.isEmpty()) {
        launcherLog(launcherLine);
    }
    m_phase = 0;
    setBusy(false);
}

void BuildPage::browseImage() {
    const QString chosen =
        QFileDialog::getOpenFileName(this, tr("Disc image"), m_path->text(),
                                     tr("Xbox disc images (*.iso *.xiso);;All files (*)"));
    if (chosen.isEmpty()) {
        return;
    }
    m_path->setText(native(chosen));
    settings::setValue(imageKey(m_gameId), chosen);
}

// Runs job on a new thread and completion on the GUI thread, since the connection's context object
// is this page. m_worker holds a single thread, so callers must not start a second job while one
// runs; m_phase sees to that.
void BuildPage::runOnWorker(std::function<void()> job, std::function<void()> completion) {
    QThread* thread = QThread::create(std::move(job));
    thread->setParent(this);
    m_worker = thread;
    connect(thread, &QThread::finished, this, [this, thread, completion = std::move(completion)] {
        thread->deleteLater();
        // Cleared before completion runs, because onDiscRead may start the extraction from there
        // and store its own thread in m_worker; clearing it afterwards would lose that thread, and
        // the destructor would not wait for it.
        m_worker = nullptr;
        completion();
    });
    thread->start(QThread::InheritPriority);
}

void BuildPage::startExtract() {
    if (m_phase != 0) {
        return;
    }
    // Fixed here for the whole build: the later steps use this id, not m_gameId, which the player
    // may change meanwhile.
    m_workGameId = m_gameId;
    m_imagePath = QDir::fromNativeSeparators(m_path->text().trimmed());
    if (!QFileInfo(m_imagePath).isFile()) {
        log(tr("Choose your disc image first."));
        return;
    }
    settings::setValue(imageKey(m_workGameId), m_imagePath);
    m_target = QDir(settings::gameFilesFolder(m_workGameId)).filePath(QStringLiteral("assets"));
    // Said before the disc is read, not after minutes of it.
    if (const QString problem = folderWriteProblem(m_target); !problem.isEmpty()) {
        const QString line = problem + QLatin1Char(' ') + notWritableAdvice();
        log(line);
        launcherLog(QStringLiteral("build %1: %2").arg(m_workGameId, line));
        return;
    }
    setProgress(0, QStringLiteral("%p%"));
    log(tr("Reading the disc's file table: %1").arg(native(m_imagePath)));
    launcherLog(QStringLiteral("build %1: reading %2").arg(m_workGameId, native(m_imagePath)));
    m_phase = 1;
    // A cancel from an earlier build leaves the flag set, and the new extraction would stop on it.
    m_cancel = false;
    setBusy(true);
    // Shared by the job and its completion, so both stay alive until the later one is done. The
    // opened image is then passed on to the extraction and need not be opened again.
    auto image = std::make_shared<xiso::Image>();
    auto result = std::make_shared<WorkResult>();
    const QString path = m_imagePath;
    // The job works on its own copies and the shared result, not on the page's members; its
    // failures travel back as text in result->error, with ok left unset.
    runOnWorker(
        [image, result, path] {
            if (!image->open(path, &result->error)) {
                return;
            }
            const std::optional<xiso::Entry> xbe = image->findFile(QStringLiteral("default.xbe"));
            if (!xbe) {
                result->error =
                    QCoreApplication::translate("BuildPage", "The disc has no default.xbe: this "
                                                             "is not a game disc.");
                return;
            }
            if (!image->readAt(*xbe, result->xbe, &result->error)) {
                return;
            }
            // Checked while default.xbe is only in memory, before the assets folder is touched.
            if (const QString refused = bootRefusal(result->xbe); !refused.isEmpty()) {
                result->error = QCoreApplication::translate(
                                    "BuildPage", "default.xbe is refused: %1. Nothing was "
                                                 "extracted: the game's files are as they were.")
                                    .arg(refused);
                return;
            }
            result->sha1 = QString::fromLatin1(
                QCryptographicHash::hash(result->xbe, QCryptographicHash::Sha1).toHex());
            result->ok = true;
        },
        [this, image, result] { onDiscRead(image, result); });
}

// Back on the GUI thread, decides whether the disc may be extracted: its identity first, then the
// free space. The phase is still 1 here, so each way out has to reset it or move on to 2.
void BuildPage::onDiscRead(const std::shared_ptr<xiso::Image>& image,
                           const std::shared_ptr<WorkResult>& result) {
    if (!result->ok) {
        stopWith(result->error, QStringLiteral("build %1: %2").arg(m_workGameId, result->error));
        return;
    }
    m_totalBytes = image->totalFileBytes();
    m_totalFiles = image->fileCount();
    log(tr("%1 files, %2; default.xbe SHA-1 %3.")
            .arg(m_totalFiles)
            .arg(formatSize(m_totalBytes), result->sha1));
    bool modified = false;
    const GameInfo* game = GameCatalog::instance().find(m_workGameId);
    // A game that is not in the catalog has nothing to compare with, so its disc goes through.
    const QString why = game ? game->identifyXbe(result->xbe, &modified) : QString();
    if (!why.isEmpty()) {
        log(why);
        launcherLog(QStringLiteral("build %1: another release, default.xbe SHA-1 %2: %3")
                        .arg(m_workGameId, result->sha1, why));
        bool go = false;
        // A modified copy may be extracted if the player insists, with No as the default; another
        // release is only explained and the build ends. The dialogs run their own event loop, but
        // as the phase is still 1 no second build can start from it.
        if (modified) {
            QMessageBox box(QMessageBox::Warning, tr("Modified disc"),
                            why + tr("\n\nExtract it anyway?"), QMessageBox::Yes | QMessageBox::No,
                            this);
            box.setDefaultButton(QMessageBox::No);
            go = box.exec() == QMessageBox::Yes;
        } else {
            QMessageBox::warning(this, tr("Different release"), why, QMessageBox::Ok);
        }
        if (!go) {
            m_phase = 0;
            setBusy(false);
            return;
        }
    }
    // The folder is made first because QStorageInfo needs an existing path to find the drive.
    QDir().mkpath(m_target);
    const qint64 free = QStorageInfo(m_target).bytesAvailable();
    // Files of 4 GB need 5 GB free, the spare gigabyte included. A negative value means the free
    // space is unknown, and the extraction is tried anyway.
    if (free >= 0 && free < m_totalBytes + SPARE_BYTES) {
        stopWith(tr("Not enough free space on that drive: %1 needed, %2 free.")
                     .arg(formatSize(m_totalBytes + SPARE_BYTES), formatSize(free)),
                 QString());
        return;
    }
    log(tr("Extracting into %1 ...").arg(native(m_target)));
    m_phase = 2;
    // Reset before the timer and the worker start, so the first tick doesn't show the last build's
    // counts.
    m_bytesDone = 0;
    m_filesDone = 0;
    m_progressTimer.start();
    auto extraction = std::make_shared<WorkResult>();
    const QString target = m_target;
    runOnWorker(
        [this, image, extraction, target] {
            extraction->ok =
                image->extractAll(target, m_cancel, m_bytesDone, m_filesDone, &extraction->error);
        },
        [this, extraction] { onExtractFinished(extraction); });
}

// One timer serves two phases: in phase 3 it looks again for the compiled game code, in phase 2 it
// moves the bar. A disc of zero bytes is left out, as the share below divides by the total.
void BuildPage::tickProgress() {
    if (m_phase == 3) {
        showStatus();
        return;
    }
    if (m_phase != 2 || m_totalBytes <= 0) {
        return;
    }
    // The worker keeps adding to the counter, so it is read once for both the bar and the text.
    const qint64 done = m_bytesDone;
    // 1.5 of 6 GB gives 250, shown as 25%. The value stops at 999 so that the bar is full only
    // when onExtractFinished has seen success. arg() leaves %p alone for the bar to fill in.
    setProgress(
        static_cast<int>(std::min<qint64>(done * PROGRESS_MAX / m_totalBytes, PROGRESS_MAX - 1)),
        tr("%p%  -  %1 of %2 files, %3 of %4")
            .arg(m_filesDone.load())
            .arg(m_totalFiles)
            .arg(formatSize(done), formatSize(m_totalBytes)));
}

void BuildPage::onExtractFinished(const std::shared_ptr<WorkResult>& result) {
    m_progressTimer.stop();
    // Has to be 0 before launchFirstTimeOf below, which does nothing while a phase is active.
    m_phase = 0;
    setBusy(false);
    if (result->ok) {
        setProgress(PROGRESS_MAX,
                    tr("Done  -  %1 files, %2").arg(m_totalFiles).arg(formatSize(m_totalBytes)));
        log(tr("Extraction finished."));
        launcherLog(QStringLiteral("build %1: extracted %2 files into %3")
                        .arg(m_workGameId)
                        .arg(m_totalFiles)
                        .arg(native(m_target)));
        showStatus();
        // Starts the game that was extracted, which need not be the one on show.
        launchFirstTimeOf(m_workGameId);
        return;
    }
    log(tr("Extraction stopped: %1").arg(result->error));
    launcherLog(
        QStringLiteral("build %1: extraction stopped: %2").arg(m_workGameId, result->error));
    showStatus();
}

void BuildPage::launchFirstTime() {
    launchFirstTimeOf(m_gameId);
}

// Shared by the button and the end of an extraction. Missing assets only bring a warning, and the
// start is still tried.
void BuildPage::launchFirstTimeOf(const QString& gameId) {
    if (m_firstLaunch || m_phase != 0) {
        return;
    }
    m_workGameId = gameId;
    const QString exe = settings::gameExe(gameId);
    const QString folder = settings::gameFilesFolder(gameId);
    if (!QFileInfo::exists(QDir(folder).filePath(QStringLiteral("assets/default.xbe")))) {
        log(tr("Warning: assets/default.xbe is missing; extract the disc first."));
    }
    m_firstLaunch = new GameProcess(gameId, 1, this);
    connect(m_firstLaunch, &GameProcess::outputLine, this, &BuildPage::log);
    connect(m_firstLaunch, &GameProcess::exited, this, &BuildPage::onFirstLaunchExited);
    connect(m_firstLaunch, &GameProcess::askingChanged, this, [this](bool asking) {
        emit firstLaunchStatus(asking ? tr("asking a question") : tr("running its first start"));
    });
    QString error;
    // The phase is still 0 and the buttons are untouched at this point, so a failed start only has
    // to drop the process object. Clearing the pointer lets the player try again.
    if (!m_firstLaunch->start(exe, &error, false)) {
        log(error);
        delete m_firstLaunch;
        m_firstLaunch = nullptr;
        return;
    }
    m_phase = 3;
    setBusy(true);
    emit firstLaunchStatus(tr("running its first start"));
    // The status card follows the build: the game code is there before the game is closed.
    m_progressTimer.start();
    log(tr("Started %1. The first start prepares the game's code for this PC, a few minutes; "
           "when it asks \"The game code is ready. Start the game now?\", choose No to finish "
           "(or Yes to try the game).")
            .arg(native(exe)));
}

void BuildPage::onFirstLaunchExited(int exitCode, bool crashed) {
    log(crashed ? tr("The game crashed (code %1).").arg(exitCode)
                : tr("The game exited (code %1).").arg(exitCode));
    m_progressTimer.stop();
    launcherLog(QStringLiteral("build %1: first launch exited with code %2%3")
                    .arg(m_workGameId)
                    .arg(exitCode)
                    .arg(crashed ? QStringLiteral(" (crash)") : QString()));
    if (m_firstLaunch) {
        // Deleted later, not at once, because this runs inside a signal of that same object.
        m_firstLaunch->deleteLater();
        m_firstLaunch = nullptr;
    }
    m_phase = 0;
    setBusy(false);
    emit firstLaunchStatus(QString());
    showStatus();
}

// Reads the disk anew on every call and keeps nothing, so it can be called at any time, also from
// the timer. It describes the game on show, not the one being built.
void BuildPage::showStatus() {
    const GameInfo* game = GameCatalog::instance().find(m_gameId);
    if (!game) {
        return;
    }
    const QString folder = settings::gameFilesFolder(m_gameId);
    const QString assets = QDir(folder).filePath(QStringLiteral("assets"));
    m_title->setText(game->title);
    m_statusLines[0]->setText(tr("%1 (%2), title ID %3\nGame folder: %4")
                                  .arg(game->title, game->edition, game->titleId, native(folder)));
    m_statusLines[1]->setText(
        (QFileInfo::exists(QDir(assets).filePath(QStringLiteral("default.xbe")))
             ? tr("Assets: %1 (default.xbe present)")
             : tr("Assets: %1 (not extracted yet)"))
            .arg(native(assets)));
    const QString exe = settings::gameExe(m_gameId);
    const QFileInfo exeInfo(exe);
    // The game-code library lies beside the runtime program, named after it.
    const QString library =
        exeInfo.dir().filePath(exeInfo.completeBaseName() + QStringLiteral(".so"));
    m_statusLines[2]->setText(
        exeInfo.exists()
            ? tr("Executable: %1\nGame code: %2")
                  .arg(native(exe), QFileInfo::exists(library)
                                        ? tr("built")
                                        : tr("not built yet (the first start builds it)"))
            : tr("Executable: %1 (missing)").arg(native(exe)));
}
