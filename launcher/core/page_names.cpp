/*
 * Maps page names to stack indices and chooses the page to open on. The order of names() has to
 * match the constants in the header, because a lookup returns the position in that list.
 */
#include "launcher/core/page_names.h"

#include "launcher/core/launch_options.h"

namespace pages {

QStringList names() {
    return {QStringLiteral("ranked"), QStringLiteral("casual"),   QStringLiteral("lobby"),
            QStringLiteral("single"), QStringLiteral("jukebox"),  QStringLiteral("leaderboard"),
            QStringLiteral("build"),  QStringLiteral("controls"), QStringLiteral("settings")};
}

QString namesInWords() {
    QStringList words = names();
    words[SINGLE] += QStringLiteral(" (or practice)");
    const QString last = words.takeLast();
    return words.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

int indexOf(const QString& name) {
    if (name == QLatin1String("practice")) {
        return SINGLE;
    }
    return static_cast<int>(names().indexOf(name));
}

int initialIndex(const LaunchOptions& options, const QString& storedName) {
    if (!options.extractImage.isEmpty()) {
        return BUILD;
    }
    if (options.localTest) {
        return SINGLE;
    }
    if (options.queue == QLatin1String("ranked")) {
        return RANKED;
    }
    if (options.queue == QLatin1String("casual")) {
        return CASUAL;
    }
    // A given --page replaces the stored name even when it is unknown: "foo" with "casual" stored
    // looks up as -1 and opens ranked, not casual.
    const int index = indexOf(options.page.isEmpty() ? storedName : options.page);
    return index < 0 ? RANKED : index;
}

} // namespace pages
