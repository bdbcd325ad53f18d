/*
 * Runs the program's work from a terminal, without a window. wanted() looks at the raw arguments
 * and tells whether they ask for this mode; run() then answers help and version at once or passes
 * the remaining arguments to the export or list command. Both commands parse through parseOptions
 * and turn bad input into a message plus an exit code. Results go to standard output and messages
 * to standard error, so a script can read one without the other.
 */
#include "cli/CommandLine.h"

#include "cli/ExportCommand.h"
#include "profiles/ProfileStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <clocale>
#include <cstdio>

namespace CommandLine {
namespace {

const QString ExportCommandName = QStringLiteral("export");
const QString ListCommandName = QStringLiteral("list");

// Writes text as UTF-8 whatever the locale, with CRLF reduced to LF and a closing newline added
// only if there is none: "a\r\nb" comes out as "a\nb\n", while the help text, which already ends
// in a newline, gets no second one. Empty text gives a blank line.
void writeTo(FILE *stream, const QString &text)
{
    QString line = text;
    line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (!line.endsWith(u'\n'))
        line += u'\n';
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void say(const QString &text)
{
    writeTo(stderr, text);
}

bool isHelp(const QString &a)
{
    return a == QLatin1String("--help") || a == QLatin1String("-h") || a == QLatin1String("-?");
}

bool isVersion(const QString &a)
{
    return a == QLatin1String("--version") || a == QLatin1String("-v");
}

// The year and month limits stated here are repeated as numbers in runExportCommand, and the
// option names in both commands, so a change there needs one here too.
QString helpText()
{
    return QStringLiteral(
        "Употреба:\n"
        "  kelmora                       отваря прозореца на програмата\n"
        "  kelmora export --connection ИМЕ --year ГГГГ [--month М] [--filter ТЕКСТ]\n"
        "                 [--only-open] [--overview] [--profiles ФАЙЛ] [--force]\n"
        "                 --output ФАЙЛ.xlsx\n"
        "  kelmora list [--connection ИМЕ] [--profiles ФАЙЛ]\n"
        "  kelmora --help | --version\n"
        "\n"
        "Kelmora показва дневника на повредите, изтеглен от FTP сървър.\n"
        "\n"
        "Команди:\n"
        "  export  изтегля годината (с кеша, както „Отвори“), избира месеца или цялата\n"
        "          година с филтъра и записва таблицата, както „Експорт“; без прозорец.\n"
        "  list    показва връзките (име, сървър, директория, вид, TLS), по една на ред,\n"
        "          без паролите.\n"
        "\n"
        "Параметри:\n"
        "  --connection ИМЕ   връзката от файла с връзки\n"
        "  --year ГГГГ        годината (1990–2100)\n"
        "  --month М          месецът (1–12); без него — цялата година\n"
        "  --filter ТЕКСТ     думи или \"фраза\", както във филтъра на прозореца\n"
        "  --only-open        само незакритите повреди\n"
        "  --overview         добавя листа „Обзор“\n"
        "  --output ФАЙЛ      таблицата, която се записва (.xlsx се добавя при нужда)\n"
        "  --force            заменя съществуващ файл\n"
        "  --profiles ФАЙЛ    файлът с връзки (по подразбиране Kelmora.ini в текущата папка)\n"
        "  -h, --help         показва този текст\n"
        "  -v, --version      показва версията\n"
        "\n"
        "Изходни кодове:\n"
        "  0 успех; 2 грешни параметри; 3 файлът с връзки или връзката;\n"
        "  4 изходният файл вече съществува; 10 връзка или вход; 11 директория;\n"
        "  12 няма файл за годината; 13 изтегляне; 14 разархивиране; 15 зареждане;\n"
        "  16 записване на таблицата.\n"
        "\n"
        "Подробно: man kelmora\n");
}

// A usage error: the reason and where to look.
int usage(const QString &why)
{
    say(QStringLiteral("kelmora: ") + why);
    say(QStringLiteral("Вижте „kelmora --help“."));
    return Exit::Usage;
}

// Parses arguments (the command word removed) with options; a usage message when they do not fit.
bool parseOptions(QCommandLineParser &parser, const QStringList &arguments, QString &why)
{
    // Makes "-year" mean the same as "--year"; by default Qt would read it as the separate short
    // options y, e, a and r.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // parse() only reports failure, whereas process() would print its own message and end the
    // program, bypassing usage() and its exit code.
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        why = unknown.isEmpty() ? QStringLiteral("на параметър липсва стойност.")
                                : QStringLiteral("непознат параметър „%1“.").arg(unknown.first());
        return false;
    }
    // Neither command takes bare arguments. This also catches an unquoted name of two words: in
    // "--connection A B" the B is left over.
    if (!parser.positionalArguments().isEmpty()) {
        why = QStringLiteral("излишен аргумент „%1“.").arg(parser.positionalArguments().first());
        return false;
    }
    return true;
}

QCommandLineOption valueOption(const QString &name)
{
    // The third argument, the value's name, is what makes Qt expect a value after the option; the
    // plain switches are built without it.
    return QCommandLineOption(name, QString(), name);
}

QString profilesPath(const QCommandLineParser &parser)
{
    // The default is a bare file name, so it is looked up in the current directory.
    return parser.isSet(QStringLiteral("profiles")) ? parser.value(QStringLiteral("profiles"))
                                                    : QString::fromLatin1(ProfileStore::FileName);
}

// A whole number from text within [low, high], or nothing.
std::optional<int> numberIn(const QString &text, int low, int high)
{
    // Both bounds are allowed. Empty text, trailing letters and numbers too large for an int leave
    // ok false and give nothing, just as 13 does for a month.
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    if (!ok || n < low || n > high)
        return std::nullopt;
    return n;
}

int runExportCommand(const QStringList &arguments)
{
    QCommandLineParser parser;
    for (const char *name : {"connection", "year", "month", "filter", "output", "profiles"})
        parser.addOption(valueOption(QString::fromLatin1(name)));
    for (const char *name : {"only-open", "overview", "force"})
        parser.addOption(QCommandLineOption(QString::fromLatin1(name)));
    QString why;
    if (!parseOptions(parser, arguments, why))
        return usage(why);
    // Checks only that the options were given; an empty or unusable value is caught by the later
    // checks on the year and the output name.
    for (const char *name : {"connection", "year", "output"}) {
        if (!parser.isSet(QString::fromLatin1(name)))
            return usage(QStringLiteral("липсва --%1.").arg(QString::fromLatin1(name)));
    }
    ExportRequest request;
    request.profilesPath = profilesPath(parser);
    request.connection = parser.value(QStringLiteral("connection"));
    const std::optional<int> year = numberIn(parser.value(QStringLiteral("year")), 1990, 2100);
    if (!year)
        return usage(QStringLiteral("годината трябва да е между 1990 и 2100."));
    request.year = *year;
    // Without the option request.month keeps its default. A given month must be valid, so "--month
    // 0" is refused rather than taken as the whole year.
    if (parser.isSet(QStringLiteral("month"))) {
        const std::optional<int> month = numberIn(parser.value(QStringLiteral("month")), 1, 12);
        if (!month)
            return usage(QStringLiteral("месецът трябва да е между 1 и 12."));
        request.month = *month;
    }
    request.filter = parser.value(QStringLiteral("filter"));
    request.onlyOpen = parser.isSet(QStringLiteral("only-open"));
    request.overview = parser.isSet(QStringLiteral("overview"));
    request.output = parser.value(QStringLiteral("output"));
    // "--output" with an empty or blank value counts as set, so it passes the check for required
    // options and has to be stopped here.
    if (request.output.trimmed().isEmpty())
        return usage(QStringLiteral("липсва името на изходния файл."));
    request.force = parser.isSet(QStringLiteral("force"));
    // say is handed over as the message sink, so the export's messages also go to standard error.
    return runExport(request, say);
}

int runListCommand(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addOption(valueOption(QStringLiteral("connection")));
    parser.addOption(valueOption(QStringLiteral("profiles")));
    QString why;
    if (!parseOptions(parser, arguments, why))
        return usage(why);
    const QString path = profilesPath(parser);
    // A missing file is told apart from one that cannot be read, though both end in the same exit
    // code.
    if (!QFileInfo(path).isFile()) {
        say(QStringLiteral("Няма файл с връзки „%1“.").arg(path));
        return Exit::Profiles;
    }
    const Result<ProfileStore::Loaded> loaded = ProfileStore::load(path);
    if (!loaded) {
        say(QStringLiteral("Файлът с връзки „%1“ не може да бъде прочетен.").arg(path));
        return Exit::Profiles;
    }
    // The warning does not stop the command: the profiles that were loaded are still listed.
    if (const QString warning = ProfileStore::cutWarning(loaded.value().state); !warning.isEmpty())
        say(warning);
    const bool one = parser.isSet(QStringLiteral("connection"));
    const QString name = parser.value(QStringLiteral("connection"));
    bool found = false;
    for (const Profile &profile : loaded.value().profiles) {
        // The name must match exactly, including case. The loop does not stop at the first match,
        // so profiles sharing a name each get a row.
        if (one && profile.name() != name)
            continue;
        found = true;
        // Never the password field, not even scrambled.
        const QStringList fields = {
            profile.name(),
            profile.host(),
            profile.directory(),
            profile.isOldConnection() ? QStringLiteral("стара") : QStringLiteral("нова"),
            profile.tls() ? QStringLiteral("TLS") : QStringLiteral("без TLS"),
        };
        // One row per profile with tabs between the five fields, whose order scripts may depend
        // on.
        writeTo(stdout, fields.join(u'\t'));
    }
    // Only a named connection can be missing; without the option an empty list prints nothing and
    // still succeeds.
    if (one && !found) {
        say(QStringLiteral("Няма връзка с име „%1“ в „%2“.").arg(name, path));
        return Exit::Profiles;
    }
    return Exit::Ok;
}

} // namespace

// No arguments means the window. A first argument without a dash is taken as a command, even an
// unknown one, which run() then rejects with a usage message. If the first argument starts with a
// dash, only a help or version option anywhere on the line counts; other options alone, such as
// Qt's own "-style", give false.
bool wanted(int argc, char *argv[])
{
    if (argc < 2)
        return false;
    if (argv[1][0] != '-')
        return true;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (isHelp(a) || isVersion(a))
            return true;
    }
    return false;
}

// Needs at least one argument after the program name unless help or version is asked for, because
// the command is read from position 1; wanted() returns true only when there is one.
int run(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Help and version need nothing else: no application object, no file, no socket.
    for (const QString &a : arguments.mid(1)) {
        // Help and version are recognised at any position, so "export --help" prints the help
        // instead of complaining about missing options. If both are given, the first one wins.
        if (isHelp(a)) {
            writeTo(stdout, helpText());
            return Exit::Ok;
        }
        if (isVersion(a)) {
            writeTo(stdout, QStringLiteral("kelmora " KELMORA_VERSION));
            return Exit::Ok;
        }
    }
    // Must come before the setlocale call below: on Unix Qt's application constructor sets the C
    // locale from the environment and would undo the numeric setting.
    QCoreApplication app(argc, argv);
    // The workbook's numbers keep the decimal point whatever the locale, as in the window.
    std::setlocale(LC_NUMERIC, "C");
    const QString command = arguments.at(1);
    // The parser skips its first element as the program name, so argv[0] is put back in front once
    // the command is taken out: "kelmora export --year 2026" is parsed as "kelmora --year 2026".
    QStringList rest = arguments.mid(2);
    rest.prepend(arguments.at(0));
    if (command == ExportCommandName)
        return runExportCommand(rest);
    if (command == ListCommandName)
        return runListCommand(rest);
    return usage(QStringLiteral("непозната команда „%1“.").arg(command));
}

} // namespace CommandLine
