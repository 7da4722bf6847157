/*
 * Escapes first and adds its own tags afterwards; the other order would escape the tags too.
 */
#include "launcher/pages/tool_tips.h"

QString escapedToolTip(const QString& plainText) {
    if (plainText.isEmpty()) {
        return QString();
    }
    QString html = plainText.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return QStringLiteral("<qt>%1</qt>").arg(html);
}
