/*
 * Keeps a connection line as the parts between its carets and reads or replaces single parts by
 * field number. Because toLine joins the same parts again, whatever setField did not touch comes
 * back unchanged.
 */
#include "profiles/Profile.h"

const QString Profile::OldLinkType = QStringLiteral("Стара");

namespace {
const QChar Separator(u'^');
}

Profile Profile::fromLine(const QString &line)
{
    Profile profile;
    // Empty parts are kept, so a line ending in a caret gets an empty last part.
    profile.parts_ = line.split(Separator);
    return profile;
}

QString Profile::toLine() const
{
    return parts_.join(Separator);
}

QList<Profile> Profile::fromLines(const QStringList &lines)
{
    QList<Profile> profiles;
    profiles.reserve(lines.size());
    for (const QString &line : lines)
        profiles.append(fromLine(line));
    return profiles;
}

QStringList Profile::toLines(const QList<Profile> &profiles)
{
    QStringList lines;
    lines.reserve(profiles.size());
    for (const Profile &profile : profiles)
        lines.append(profile.toLine());
    return lines;
}

QString Profile::field(Field f) const
{
    const qsizetype index = qsizetype(f) - 1;
    if (index + 1 < parts_.size())
        return parts_.at(index);
    // The last part has no caret after it: like GetFields, it loses its own last character.
    if (index + 1 == parts_.size())
        return parts_.at(index).chopped(qMin<qsizetype>(1, parts_.at(index).size()));
    return {};
}

void Profile::setField(Field f, const QString &text)
{
    // Setting field 2 of an empty profile to "x" makes three parts and the line "^x^".
    const qsizetype index = qsizetype(f) - 1;
    // A field is terminated when another part follows it.
    while (parts_.size() < index + 2)
        parts_.append(QString());
    parts_[index] = text;
}
