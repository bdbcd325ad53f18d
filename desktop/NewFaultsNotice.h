#pragma once

#include <QString>
#include <QStringList>

// The text of the notification that new records arrived: "N нови повреди в <connection>: <first
// descriptions>" ("1 нова повреда в …" for one). The descriptions are named once each, in the
// given order, blanks skipped and runs of white space made one space: at most
// NewFaultsShownDescriptions of them, each cut to NewFaultsDescriptionLength characters (the
// cut one ending in "…"), joined by "; "; "; …" follows when more were left out. Without a
// description the text ends after the connection's name. Descriptions that read the same once
// shown are named once.
inline constexpr int NewFaultsShownDescriptions = 3;
inline constexpr int NewFaultsDescriptionLength = 60;
QString NewFaultsNotice(qsizetype count, const QString &connection,
                        const QStringList &descriptions);
