/*
 * Builds the complete set of names and connection settings for one fetch from a profile, and
 * refuses it if a text is unfit to use. The base name comes first, the remote and local names
 * follow from it, and the host, proxy and login fields are then filled in. The checks run last, on
 * the finished values, so they cover derived names as well as profile text. The plan is returned
 * only when every check passes.
 */
#include "retrieval/FetchPlan.h"

#include "profiles/PasswordScramble.h"
#include "profiles/ProfileStore.h"
#include "records/RecordFormat.h"
#include "retrieval/FetchedFiles.h"

HostAndPort SplitHostPort(const QString &field)
{
    // The added colon gives a field without a port an empty second part: "host" becomes "host:",
    // and "host:2121" yields "host" and "2121". Text after a second colon is dropped.
    const QString text = field + QLatin1Char(':');
    return {GetFields(text, 1, 1, QLatin1Char(':')), GetFields(text, 2, 1, QLatin1Char(':'))};
}

bool IsBareFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QChar(0));
}

bool IsOwnFileName(const QString &name)
{
    return name.compare(QLatin1String(ProfileStore::FileName), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String(FetchedFiles::ListName), Qt::CaseInsensitive) == 0;
}

QString ArchiveName(const QString &baseName, const QString &yearText, int monthIndex)
{
    // Base "ab.cd.dat", year "2024" and month index 2 give "ab" + "24" + "03" + ".dat" + ".zip",
    // so "ab2403.dat.zip"; the middle part is lost. FetchedFiles::producedBy relies on this shape,
    // with four digits right after the stem, so both must change together.
    const qsizetype firstDot = baseName.indexOf(QLatin1Char('.'));
    // Without a dot nothing precedes it: the name starts with the year digits.
    const QString stem = firstDot < 0 ? QString() : baseName.left(firstDot);
    const qsizetype lastDot = baseName.lastIndexOf(QLatin1Char('.'));
    const QString extension = lastDot < 0 ? QString() : baseName.mid(lastDot);
    return stem + yearText.mid(2, 2) +
           QStringLiteral("%1").arg(monthIndex + 1, 2, 10, QLatin1Char('0')) + extension +
           QStringLiteral(".zip");
}

QString FetchPlan::baseName(const Profile &profile, bool oldConnection, const QString &yearText)
{
    const QString suffix = profile.fileSuffix();
    return oldConnection ? suffix : yearText + suffix + QStringLiteral(".dat");
}

bool FetchPlan::isCurrentMonth(int monthIndex, int year, const QDate &today)
{
    // monthIndex counts from 0, while QDate counts months from 1.
    return monthIndex == today.month() - 1 && year == today.year();
}

bool HasLineBreakOrNul(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) ||
           text.contains(QChar(0));
}

QString FetchPlan::unsafeField(const FetchPlan &plan)
{
    // Labelled as in the settings panel.
    const struct {
        // Proxy texts are replaced by empty ones when the proxy is off, so a bad unused setting
        // does not block the fetch. Only the label is returned, which keeps the password out of
        // the error message.
        const char16_t *label;
        QString text;
    } fields[] = {
        {u"Host[:port]", plan.hostName},
        {u"Host[:port]", plan.port},
        {u"Username", plan.userName},
        {u"Password", plan.passWord},
        {u"Directory", plan.hostDirName},
        {plan.oldConnection ? u"Име на файл" : u"Суфикс на файл", plan.hostFileName},
        {u"Server:port", plan.socks5 ? plan.socksServer : QString()},
        {u"Server:port", plan.socks5 ? plan.socksPort : QString()},
    };
    for (const auto &f : fields)
        if (HasLineBreakOrNul(f.text))
            return QString::fromUtf16(f.label);
    return QString();
}

QString FetchPlan::withoutZip(const QString &name)
{
    // The length is held at zero because left() with a negative count returns the whole string.
    // The ending itself is not checked, so callers must pass a name that ends in ".zip".
    return name.left(qMax<qsizetype>(0, name.size() - 4));
}

Result<FetchPlan> FetchPlan::make(const Profile &profile, bool oldConnection,
                                  const QString &yearText, int year, int monthIndex,
                                  const QDate &today)
{
    FetchPlan plan;
    plan.oldConnection = oldConnection;
    const QString base = baseName(profile, oldConnection, yearText);
    plan.localFileName = base + QStringLiteral(".zip");
    plan.hostFileName = plan.localFileName;
    const QString directory = profile.directory();
    plan.hostDirName = directory;
    // An earlier month of an old connection has its own archive name, used both remotely and
    // locally. In the other cases the base name plus ".zip" serves for both.
    if (oldConnection && !isCurrentMonth(monthIndex, year, today)) {
        plan.hostDirName = directory + QStringLiteral("\\archive");
        plan.hostFileName = ArchiveName(base, yearText, monthIndex);
        plan.localFileName = plan.hostFileName;
    }

    plan.socks5 = profile.socks5();
    const HostAndPort socks = SplitHostPort(profile.socks5Server());
    plan.socksServer = socks.host;
    plan.socksPort = socks.port;
    const HostAndPort host = SplitHostPort(profile.host());
    plan.hostName = host.host;
    plan.port = host.port.isEmpty() ? QStringLiteral("21") : host.port;
    plan.userName = profile.user();
    // Unscrambled before the field check, so that a line break is looked for in the text that is
    // actually sent.
    plan.passWord = UnscramblePassword(profile.scrambledPassword());
    plan.passive = profile.passive();
    plan.tls = profile.tls();

    // Every text that goes into an FTP command or the proxy's request is checked here, before
    // anything is sent: a line end would let the profile file add commands of its own.
    if (const QString field = FetchPlan::unsafeField(plan); !field.isEmpty())
        return Failed{0, QStringLiteral("Полето \"%1\" на връзката „%2“ съдържа знак за нов ред "
                                        "или нулев знак (NUL); нищо не е изпратено на сървъра.")
                             .arg(field, profile.name())};
    // Both the zipped name and the fallback name (less ".zip") must stay in the working folder,
    // and neither may replace one of the program's own files there.
    if (!IsBareFileName(plan.localFileName) || !IsBareFileName(withoutZip(plan.localFileName)))
        return Failed{0, QStringLiteral("Името на файла \"%1\" от настройките на връзката не е "
                                        "допустимо: файлът трябва да е в работната папка.")
                             .arg(plan.localFileName)};
    // Both forms are compared because adding ".zip" hides a clash: a base name equal to the list's
    // name differs from it until the ending is removed.
    if (IsOwnFileName(plan.localFileName) || IsOwnFileName(withoutZip(plan.localFileName)))
        return Failed{0, QStringLiteral("Името на файла \"%1\" от настройките на връзката не е "
                                        "допустимо: това е файл на програмата.")
                             .arg(plan.localFileName)};
    return plan;
}
