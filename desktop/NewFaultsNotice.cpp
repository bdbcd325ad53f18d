/*
 * Builds the notice's text from the count and the connection's name, then appends a limited number
 * of distinct, shortened descriptions.
 */
#include "desktop/NewFaultsNotice.h"

namespace {

// A description as shown: white space made single spaces, cut to the length with "…".
QString shown(const QString &description)
{
    QString line = description.simplified();
    if (line.size() <= NewFaultsDescriptionLength)
        return line;
    // One place is kept for the ellipsis: with a limit of 10, a 12-character line becomes 9
    // characters plus "…".
    line.truncate(NewFaultsDescriptionLength - 1);
    // Never half a surrogate pair.
    if (line.back().isHighSurrogate())
        line.chop(1);
    return line.trimmed() + QStringLiteral("…");
}

} // namespace

QString NewFaultsNotice(qsizetype count, const QString &connection, const QStringList &descriptions)
{
    const QString name = connection.simplified();
    QString text = count == 1 ? QStringLiteral("1 нова повреда в %1").arg(name)
                              : QStringLiteral("%1 нови повреди в %2").arg(count).arg(name);
    QStringList named;
    bool more = false;
    for (const QString &description : descriptions) {
        const QString line = shown(description);
        // Compared after shortening, so long descriptions that differ only past the cut appear
        // once. Testing this before the limit keeps a repeat from causing the final "…".
        if (line.isEmpty() || named.contains(line))
            continue;
        if (named.size() == NewFaultsShownDescriptions) {
            more = true;
            break;
        }
        named.append(line);
    }
    if (named.isEmpty())
        return text;
    text += QStringLiteral(": ") + named.join(QStringLiteral("; "));
    if (more)
        text += QStringLiteral("; …");
    return text;
}
