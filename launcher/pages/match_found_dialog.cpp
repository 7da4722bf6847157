/*
 * Builds a card for one found match and counts down the time left to accept it. The constructor
 * reads the match object once, lays out title, opponent, optional connection, fighter and rank
 * rows, then fixes a deadline and starts a repeating timer. Each tick recomputes the bar and the
 * text from that deadline rather than counting ticks, so a late tick causes no drift. The buttons
 * and the expiry all close the dialog through its result code, which is how the caller tells the
 * outcomes apart.
 */
#include "launcher/pages/match_found_dialog.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "launcher/core/theme.h"
#include "launcher/core/ui_kit.h"
#include "launcher/rodado/match_controller.h"

namespace {

constexpr int TICK_MS = 100;
constexpr qint64 DEFAULT_ACCEPT_S = 15;
// The bar counts thousandths of the accept time: with 15 s, one 100 ms tick moves it by about 7.
constexpr int BAR_MAX = 1000;

// Server and player text: never read as markup.
QLabel* centredLabel(const QString& text, const char* objectName) {
    QLabel* label = makeLabel(text, objectName);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// "accept_timeout" as whole seconds: 15 when missing or not integral, at least 1. 64 bits so a
// huge value cannot wrap the millisecond sums.
qint64 acceptSecondsOf(const QJsonObject& found) {
    const QJsonValue value = found.value(QLatin1String("accept_timeout"));
    qint64 seconds = DEFAULT_ACCEPT_S;
    if (value.isDouble()) {
        const double d = value.toDouble();
        constexpr double LIMIT = 1.0e12; // keeps seconds * 1000 + now inside 64 bits
        // 12.0 passes and 12.5 keeps the default. The clamp comes before the cast because
        // converting an out-of-range double to an integer is undefined.
        if (std::isfinite(d) && d == std::floor(d)) {
            seconds = static_cast<qint64>(std::clamp(d, -LIMIT, LIMIT));
        }
    }
    // Zero and negative times become 1, which also keeps the division in tick() away from zero.
    return std::max<qint64>(seconds, 1);
}

} // namespace

MatchFoundDialog::MatchFoundDialog(const QJsonObject& found, const QString& gameTitle,
                                   const QString& modeName, const QString& fighterName,
                                   const QString& rankLine, QWidget* parent)
    : QDialog(parent), m_matchId(found.value(QLatin1String("match")).toString()) {
    setObjectName(QStringLiteral("MatchFound"));
    QVBoxLayout* column = makeCardDialog(this, tr("Match found"), 460);
    QLabel* heading = centredLabel(tr("MATCH FOUND"), "MatchFound");
    setLetterSpacing(heading, 6);
    column->addWidget(heading);
    const QString kind = found.value(QLatin1String("ranked")).toBool() ? tr("Ranked") : tr("Plemo");
    // One arg() call with all three texts fills the places in a single pass, so a "%2" inside a
    // title is not replaced.
    column->addWidget(
        centredLabel(QStringLiteral("%1  |  %2  |  %3").arg(gameTitle, modeName, kind), "Muted"));

    const QJsonObject opponent = found.value(QLatin1String("opponent")).toObject();
    QLabel* versus = centredLabel(
        opponent.isEmpty() ? tr("Your opponent is revealed when both players accept.")
                           : tr("vs  %1").arg(opponent.value(QLatin1String("name")).toString()),
        "Big");
    versus->setWordWrap(true);
    column->addWidget(versus);
    if (found.contains(QLatin1String("connection"))) {
        addConnectionRow(column, found);
    }
    if (!fighterName.isEmpty()) {
        column->addWidget(centredLabel(tr("You play %1").arg(fighterName), "Muted"));
    }
    if (!rankLine.isEmpty()) {
        column->addWidget(centredLabel(rankLine, "Rank"));
    }

    m_bar = new QProgressBar;
    m_bar->setRange(0, BAR_MAX);
    m_bar->setTextVisible(false);
    m_bar->setValue(0);
    column->addWidget(m_bar);
    m_countdown = centredLabel(QString(), "Muted");
    column->addWidget(m_countdown);

    auto* buttons = new QHBoxLayout;
    auto* decline = new QPushButton(tr("Decline"));
    auto* acceptButton = new QPushButton(tr("ACCEPT"));
    acceptButton->setObjectName(QStringLiteral("Primary"));
    acceptButton->setDefault(true);
    buttons->addWidget(decline);
    buttons->addStretch(1);
    buttons->addWidget(acceptButton);
    column->addLayout(buttons);
    acceptButton->setFocus();
    connect(acceptButton, &QPushButton::clicked, this, &QDialog::accept);
    // Escape and closing the window also end in reject(), so they count as declining.
    connect(decline, &QPushButton::clicked, this, &QDialog::reject);

    // Must be set before the deadline and the timer, which both build on it.
    m_acceptSeconds = acceptSecondsOf(found);
    m_expiresAt = QDateTime::currentMSecsSinceEpoch() + m_acceptSeconds * 1000;
    m_timer.setInterval(TICK_MS);
    connect(&m_timer, &QTimer::timeout, this, &MatchFoundDialog::tick);
    m_timer.start();
}

MatchFoundDialog::~MatchFoundDialog() = default;

void MatchFoundDialog::addConnectionRow(QBoxLayout* column, const QJsonObject& found) {
    const QString link =
        found.value(QLatin1String("connection")).toObject().value(QLatin1String("link")).toString();
    QString text = MatchController::describeOpponentConnection(found);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    const QPixmap icon = connectionIcon(link, 22);
    if (!icon.isNull()) {
        auto* iconLabel = new QLabel;
        iconLabel->setPixmap(icon);
        // Tooltips detect rich text by themselves, so the label is escaped here; the accessible
        // name is plain and stays as it is.
        iconLabel->setToolTip(connectionLabel(link).toHtmlEscaped());
        iconLabel->setAccessibleName(connectionLabel(link));
        row->addWidget(iconLabel);
    } else {
        // Without an icon the link's label has to appear as text, put before the description when
        // there is one.
        text = text.isEmpty() ? connectionLabel(link)
                              : connectionLabel(link) + QStringLiteral("  \u00b7  ") + text;
    }
    if (!text.isEmpty()) {
        row->addWidget(centredLabel(text, link == QLatin1String("wifi") ? "Warning" : "Muted"));
    }
    row->addStretch(1);
    column->addLayout(row);
}

void MatchFoundDialog::tick() {
    const qint64 remaining = m_expiresAt - QDateTime::currentMSecsSinceEpoch();
    // With 15 s allowed and 7500 ms left this gives 7500 * 1000 / 15000 = 500, half the bar. The
    // clamp covers a late tick, where the remainder is negative.
    m_bar->setValue(static_cast<int>(
        std::clamp<qint64>(remaining * BAR_MAX / (m_acceptSeconds * 1000), 0, BAR_MAX)));
    // Rounds up, so 14100 ms shows 15 and 1 ms still shows 1; 0 appears only once the time is
    // over.
    const qint64 seconds = std::max<qint64>((remaining + 999) / 1000, 0);
    m_countdown->setText(tr("%1 s to accept").arg(seconds));
    if (remaining <= 0) {
        m_timer.stop();
        done(2);
    }
}
