/*
 * Builds the lines of a year data file from one seeded random stream. The phrase lists are encoded
 * once, when State is constructed; after that each call of State::appendNext chooses a line kind,
 * composes the line in a scratch buffer, damages it if the kind asks for that, and appends it to
 * the caller's array. generate() and writeFile() both run this same loop and differ only in where
 * the bytes go. All choices draw from the single Random in State, so the number and order of draws
 * are part of the output: an added, dropped or moved draw changes what follows it for a given
 * seed.
 */
#include "tools/gendata/YearDataGenerator.h"

#include "records/Cp1251.h"

#include <QFile>
#include <QStringList>
#include <algorithm>
#include <string>

namespace {

// xoshiro256** seeded through splitmix64: a fixed algorithm, so a seed gives the same data
// everywhere (the distributions of the standard library differ between implementations).
class Random {
public:
    // Each state word is a mix of a different x, and the mixing is one-to-one, so the four words
    // differ. The state therefore cannot be all zero, even for seed 0; from an all-zero state
    // next() would return 0 forever.
    explicit Random(quint64 seed)
    {
        quint64 x = seed;
        for (quint64 &word : s_) {
            x += 0x9E3779B97F4A7C15ull;
            quint64 z = x;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            word = z ^ (z >> 31);
        }
    }
    quint64 next()
    {
        // The result and t both come from s_[1] before the update, so they must be computed before
        // the XOR steps. Those steps also feed each other, and reordering them gives another
        // sequence.
        const quint64 result = rotl(s_[1] * 5, 7) * 9;
        const quint64 t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }
    // Uniform in [0, bound); bound > 0.
    quint32 below(quint32 bound) { return quint32(((next() >> 32) * bound) >> 32); }
    // Uniform in [lo, hi].
    qint64 between(qint64 lo, qint64 hi) { return lo + qint64(below(quint32(hi - lo + 1))); }
    // Uniform in [0, 1).
    double unit() { return double(next() >> 11) * 0x1.0p-53; }
    // As unit() stays below 1, p = 0 is never true and p = 1 always is. One number is drawn
    // whatever p is.
    bool chance(double p) { return unit() < p; }

private:
    // k must be 1 to 63: with 0 the right shift would be by 64, which is undefined for a 64-bit
    // value.
    static quint64 rotl(quint64 x, int k) { return (x << k) | (x >> (64 - k)); }
    quint64 s_[4];
};

using Words = std::vector<std::string>;

// Encodes the phrases ahead of time, so that composing a line only copies bytes. The result has
// one entry per text in the same order, which matters because pick() chooses by position.
Words encodeAll(const QStringList &texts)
{
    Words out;
    out.reserve(size_t(texts.size()));
    for (const QString &text : texts) {
        const std::optional<QByteArray> bytes = Cp1251::encode(text);
        // The assertion stops a debug build on a phrase that Windows-1251 cannot hold. Where
        // assertions are compiled out, an empty string takes its place and the other positions
        // stay as they are.
        Q_ASSERT(bytes);
        out.emplace_back(bytes ? bytes->toStdString() : std::string());
    }
    return out;
}

// This and the lists below are built on the first call and then shared. Their length and order
// enter the output through pick(), so adding, removing or moving a phrase changes the data of
// existing seeds. No phrase may contain '^', since nothing escapes it and it would read as a field
// end.
const QStringList &descriptionTexts()
{
    static const QStringList texts = {
        QStringLiteral("Няма връзка с РАТЦ"),
        QStringLiteral("Отпаднал поток E1 към АТЦ"),
        QStringLiteral("Прекъсната оптична линия"),
        QStringLiteral("Авария в захранването на централата"),
        QStringLiteral("Шум и пукане по линията"),
        QStringLiteral("няма сигнал на порт 3"),
        QStringLiteral("Повреда в мултиплексора"),
        QStringLiteral("Загуба на синхронизация"),
        QStringLiteral("Висок процент грешки по тракта"),
        QStringLiteral("Аларма LOS на оптичния интерфейс"),
        QStringLiteral("Нестабилна връзка, прекъсва периодично"),
        QStringLiteral("отпаднала платка в рамка 2"),
        QStringLiteral("НЯМА ТОН НА ЛИНИЯТА"),
        QStringLiteral("Не работи изходящото направление"),
        QStringLiteral("Повреда в радиорелейната връзка"),
        QStringLiteral("Аварийна сигнализация за висока температура"),
        QStringLiteral("Спрял климатик в апаратната"),
        QStringLiteral("Не се получава сигнал от отсрещната страна"),
        QStringLiteral("Отпаднали абонати от изнесен модул"),
        QStringLiteral("Авария на токоизправителя"),
        QStringLiteral("Разряд на акумулаторната батерия"),
        QStringLiteral("Загуба на пакети в мрежата за данни"),
        QStringLiteral("Маршрутизаторът не отговаря"),
        QStringLiteral("Прекъсване на наетата линия 2 Mbit/s"),
        QStringLiteral("Ехо и затихване в разговорите"),
        QStringLiteral("Блокирани канали към РАТЦ"),
        QStringLiteral("Аларма AIS по поток 4"),
        QStringLiteral("Изключен автоматичен прекъсвач"),
        QStringLiteral("Наводнение в кабелната шахта"),
        QStringLiteral("Паднал клон върху въздушната линия"),
        QStringLiteral("Повреда в СЦБ (сигнализация)"),
        QStringLiteral("Чуват се чужди разговори"),
        QStringLiteral("Отказ на диспечерската връзка"),
        QStringLiteral("Грешки CRC по интерфейс G.703"),
        QStringLiteral("\"Мъртва\" линия след гръмотевична буря"),
        QStringLiteral("Счупен кабелен разпределител"),
    };
    return texts;
}

const QStringList &causeTexts()
{
    static const QStringList texts = {
        QStringLiteral("Прекъснат кабел при изкопни работи"),
        QStringLiteral("Повреден захранващ блок, подменен"),
        QStringLiteral("Изгорял предпазител"),
        QStringLiteral("Подменена платка"),
        QStringLiteral("Рестартиране на оборудването"),
        QStringLiteral("грешна конфигурация на порта"),
        QStringLiteral("Влага в кабелната муфа"),
        QStringLiteral("Спиране на електрозахранването от ЕРП"),
        QStringLiteral("Повреда в климатичната инсталация"),
        QStringLiteral("Самовъзстановила се"),
        QStringLiteral("Окислени контакти на кроса"),
        QStringLiteral("Повреда при отсрещната страна"),
        QStringLiteral("Разместени пачкорди"),
        QStringLiteral("Мълния, изгорели защити"),
        QStringLiteral("ИЗТОЩЕНИ АКУМУЛАТОРИ"),
        QStringLiteral("Кражба на кабел"),
        QStringLiteral("Прегряване на оборудването"),
        QStringLiteral("Софтуерна грешка, обновен фърмуер"),
        QStringLiteral("Повредена оптична муфа, заварени влакна"),
        QStringLiteral("Неизправен модем, подменен"),
        QStringLiteral("Не е установена"),
        QStringLiteral("Паднало дърво върху линията"),
        QStringLiteral("Работа по плана на доставчика"),
        QStringLiteral("Компрометирана изолация на кабела"),
    };
    return texts;
}

// These phrases must also not be empty: an Unterminated line relies on a note ending in a
// character other than a caret.
const QStringList &noteTexts()
{
    static const QStringList texts = {
        QStringLiteral("Уведомен дежурният инженер"),
        QStringLiteral("Изпратен екип на място"),
        QStringLiteral("Чака се резервна част"),
        QStringLiteral("Повредата е повторна"),
        QStringLiteral("Проверено с рефлектометър"),
        QStringLiteral("Съставен протокол"),
        QStringLiteral("Уведомен ръководителят на смяната"),
        QStringLiteral("Абонатите са информирани"),
        QStringLiteral("Да се следи през следващите дни"),
        QStringLiteral("Работи се по резервен път"),
        QStringLiteral("Заявка към доставчика № 4512"),
        QStringLiteral("Обаждане в 07:45, без отговор"),
    };
    return texts;
}

const QStringList &exchangeTexts()
{
    static const QStringList texts = {
        QStringLiteral("АТЦ Варна"),      QStringLiteral("РАТЦ Шумен"),
        QStringLiteral("АТЦ Добрич"),     QStringLiteral("ТЦ Русе"),
        QStringLiteral("РАТЦ Търговище"), QStringLiteral("АТЦ Силистра"),
        QStringLiteral("ЦТБ Бургас"),     QStringLiteral("АТЦ Горна Оряховица"),
        QStringLiteral("РАТЦ Разград"),   QStringLiteral("АТЦ Провадия"),
        QStringLiteral("ТЦ Девня"),       QStringLiteral("АТЦ Каспичан"),
    };
    return texts;
}

const QStringList &technicianTexts()
{
    static const QStringList texts = {
        QStringLiteral("Иван Петров"),         QStringLiteral("Георги Димитров"),
        QStringLiteral("Мария Иванова"),       QStringLiteral("Стоян Колев"),
        QStringLiteral("инж. Пенка Николова"), QStringLiteral("Димитър Стоянов"),
        QStringLiteral("Петя Георгиева"),      QStringLiteral("Николай Тодоров"),
        QStringLiteral("Христо Атанасов"),     QStringLiteral("техн. Веселин Янев"),
        QStringLiteral("Росица Маринова"),     QStringLiteral("Калин Василев"),
    };
    return texts;
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 and 2026 are not.
bool isLeap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month is 1 to 12; it indexes the table without a check.
int daysInMonth(int year, int month)
{
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

// Writes exactly two digits with a leading zero, 7 as "07". Higher digits are dropped, so value
// should be 0 to 99.
void appendTwo(std::string &out, int value)
{
    out.push_back(char('0' + value / 10 % 10));
    out.push_back(char('0' + value % 10));
}

// Splits the value into two pairs, 2026 into 20 and 26, and pads with zeros; meant for 0 to 9999.
void appendFour(std::string &out, int value)
{
    appendTwo(out, value / 100);
    appendTwo(out, value % 100);
}

// A moment as year, month, day, hour, minute, from minutes counted from 1 January of a year.
struct Moment {
    int year, month, day, hour, minute;
};

// Takes off whole years, then whole months, from the day count. For 2026 and 84960 minutes there
// are 59 days: 31 go for January, 28 for February, and the 0 left gives 1 March, 00:00. minutes
// must not be negative, but may run past the end of the year.
Moment momentAt(int year, qint64 minutes)
{
    qint64 days = minutes / 1440;
    const int minuteOfDay = int(minutes % 1440);
    // A closing time can fall in a later year. The length is taken from the current year before it
    // is advanced, so day 365 of 2026 becomes 1 January 2027.
    while (days >= (isLeap(year) ? 366 : 365)) {
        days -= isLeap(year) ? 366 : 365;
        ++year;
    }
    int month = 1;
    while (days >= daysInMonth(year, month)) {
        days -= daysInMonth(year, month);
        ++month;
    }
    return {year, month, int(days) + 1, minuteOfDay / 60, minuteOfDay % 60};
}

} // namespace

// Everything that carries over from one line to the next: the random stream, the number of the
// next line and the encoded phrases.
struct YearDataGenerator::State {
    explicit State(const YearDataOptions &o)
        : options(o), random(o.seed), descriptions(encodeAll(descriptionTexts())),
          causes(encodeAll(causeTexts())), notes(encodeAll(noteTexts())),
          exchanges(encodeAll(exchangeTexts())), technicians(encodeAll(technicianTexts()))
    {
        // 525600 minutes in a common year, 527040 in a leap year.
        yearMinutes = qint64(isLeap(o.year) ? 366 : 365) * 1440;
        malformed = std::clamp(o.malformed, 0.0, 1.0);
    }

    // Costs one draw. words must not be empty, since index 0 would then already be out of range.
    const std::string &pick(const Words &words)
    {
        return words[random.below(quint32(words.size()))];
    }

    // With dots 05.03.2026, without them 05032026.
    void appendDate(std::string &out, const Moment &m, bool dots)
    {
        appendTwo(out, m.day);
        if (dots)
            out.push_back('.');
        appendTwo(out, m.month);
        if (dots)
            out.push_back('.');
        appendFour(out, m.year);
    }

    void appendTime(std::string &out, const Moment &m)
    {
        appendTwo(out, m.hour);
        out.push_back(':');
        appendTwo(out, m.minute);
    }

    // One to three phrases; between them a sentence break or, now and then, a stored line break
    // (byte 12 for CR, byte 9 for LF).
    void appendText(std::string &out, const Words &words, int maxPhrases)
    {
        // The phrase count is drawn first, then for each further phrase the separator and the
        // phrase itself. The same phrase can come up twice in one text.
        const int phrases = 1 + int(random.below(quint32(maxPhrases)));
        for (int p = 0; p < phrases; ++p) {
            if (p > 0) {
                // A real CR LF here would end the line in the middle of the record, so the two
                // stored bytes stand for it.
                if (random.chance(0.3))
                    out.append("\x0C\x09");
                else
                    out.append(". ");
            }
            out.append(pick(words));
        }
    }

    // Cases 0 to 4 have one chance in eight each, and 5 and 6 share the fullest form with two in
    // eight. The last eighth is empty four times out of five, so about 10% of the records have
    // nothing in this field.
    void appendOtherSide(std::string &out)
    {
        switch (random.below(8)) {
        case 0:
            out.append(pick(exchanges));
            break;
        case 1:
            out.append(pick(technicians));
            break;
        case 2:
            out.append(pick(exchanges));
            out.append(", ");
            out.append(pick(technicians));
            break;
        case 3: {
            out.append(pick(technicians));
            // The zero is written apart from the nine-digit number, as a number alone would lose
            // it.
            out.append(", 0");
            out.append(std::to_string(random.between(878000000, 899999999)));
            break;
        }
        case 4: {
            out.append(pick(exchanges));
            out.append(", 052/");
            out.append(std::to_string(random.between(600000, 699999)));
            break;
        }
        case 5:
        case 6:
            out.append(pick(exchanges));
            out.append(", ");
            out.append(pick(technicians));
            out.append(", 052/");
            out.append(std::to_string(random.between(600000, 699999)));
            break;
        default:
            // Mostly left empty, sometimes an address for mail.
            if (random.chance(0.2))
                out.append("noc@zkt.bg");
            break;
        }
    }

    // A well-formed record; dots false writes the opening date without its dots.
    void appendRecord(std::string &out, bool dots)
    {
        const qint64 n = std::max<qint64>(options.records, 1);
        // Roughly chronological, as a log is kept, with entries made up to a few hours late.
        qint64 opening = qint64((long double)(index)*yearMinutes / n) + random.between(-240, 240);
        // Reflected at the year's ends, so that they do not collect entries at one minute.
        if (opening < 0)
            opening = -opening;
        // In 2026 minute 525700 becomes 2 * 525599 - 525700 = 525498. The shift is at most 240
        // minutes, so one reflection is enough to bring the opening back inside the year.
        if (opening >= yearMinutes)
            opening = 2 * (yearMinutes - 1) - opening;
        const Moment open = momentAt(options.year, opening);

        appendDate(out, open, dots);
        out.push_back('^');
        appendTime(out, open);
        out.push_back('^');
        appendText(out, descriptions, 3);
        out.push_back('^');

        // About 6% of the records have no closing yet.
        const bool stillOpen = random.chance(0.06);
        if (!stillOpen) {
            qint64 duration;
            // One draw picks the range: 70% last 5 minutes to 8 hours, 25% up to 3 days and 5% up
            // to 20 days. The shortest is 5 minutes, so the closing is later than the opening.
            const quint32 r = random.below(100);
            if (r < 70)
                duration = random.between(5, 8 * 60);
            else if (r < 95)
                duration = random.between(8 * 60, 3 * 1440);
            else
                duration = random.between(3 * 1440, 20 * 1440);
            // May pass the year's end: an opening on 28 December with a duration of 10 days closes
            // on 7 January of the next year.
            const Moment close = momentAt(options.year, opening + duration);
            appendDate(out, close, true);
            out.push_back('^');
            appendTime(out, close);
            out.push_back('^');
            // About 3% of the closed records have an empty cause; its caret is still written.
            if (!random.chance(0.03))
                appendText(out, causes, 2);
            out.push_back('^');
        } else {
            // Closing date, closing time and cause stay empty but keep their carets, so an open
            // record has eight fields too.
            out.append("^^^");
        }
        appendOtherSide(out);
        out.push_back('^');
        if (random.chance(0.5))
            appendText(out, notes, 2);
        out.push_back('^');
    }

    // Past the end it returns WellFormed without appending or drawing anything. Callers check
    // atEnd() first, as the return value alone does not tell this from a real line.
    LineKind appendNext(QByteArray &out)
    {
        if (index >= options.records)
            return LineKind::WellFormed;
        LineKind kind = LineKind::WellFormed;
        // With a share of 0 the test stops before drawing. A positive share costs a draw on every
        // line, so its well-formed lines differ from those of the same seed without malformed
        // ones. The cast below relies on WellFormed being 0 and the four malformed kinds being 1
        // to 4.
        if (malformed > 0 && random.chance(malformed))
            kind = LineKind(1 + random.below(4));

        line.clear();
        switch (kind) {
        case LineKind::WellFormed:
            appendRecord(line, true);
            break;
        case LineKind::DateWithoutDots:
            appendRecord(line, false);
            break;
        case LineKind::Unterminated:
            appendRecord(line, true);
            // appendRecord ends with the caret of the note, so this removes exactly that one.
            line.pop_back();
            // The note is what loses its terminator; an empty one would leave a seven-field line.
            if (line.back() == '^')
                appendText(line, notes, 1);
            break;
        case LineKind::MissingFields: {
            appendRecord(line, true);
            // Keep the first 1 to 7 fields with their terminators.
            const int keep = 1 + int(random.below(7));
            // Each round moves pos just past the next caret. For "05.03.2026^14:07^" and keep 2,
            // pos becomes 11 and then 17, and the line is cut there. The record has eight carets
            // and keep is at most 7, so find() does not run out of them.
            size_t pos = 0;
            for (int f = 0; f < keep; ++f)
                pos = line.find('^', pos) + 1;
            line.resize(pos);
            break;
        }
        case LineKind::Empty:
            break;
        }
        // Added after the damage is done, so every kind ends in CR LF and an Empty line is just
        // these two bytes.
        line.append("\r\n");
        out.append(line.data(), qsizetype(line.size()));
        // Malformed lines advance the index too: they count towards options.records and take their
        // place in the year.
        ++index;
        return kind;
    }

    YearDataOptions options;
    Random random;
    Words descriptions, causes, notes, exchanges, technicians;
    qint64 yearMinutes = 0;
    double malformed = 0;
    // Number of the next line, from 0; it sets both the place in the year and the end of the data.
    qint64 index = 0;
    // Scratch buffer, cleared and refilled for each line.
    std::string line;
};

YearDataGenerator::YearDataGenerator(const YearDataOptions &options)
    : d(std::make_unique<State>(options))
{
}

// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
YearDataGenerator::~YearDataGenerator() = default;

LineKind YearDataGenerator::appendNext(QByteArray &out)
{
    return d->appendNext(out);
}

// True from the start when records is 0 or negative.
bool YearDataGenerator::atEnd() const
{
    return d->index >= d->options.records;
}

QByteArray YearDataGenerator::generate(const YearDataOptions &options, std::vector<LineKind> *kinds)
{
    YearDataGenerator generator(options);
    QByteArray out;
    // Reserves 200 bytes a line for at most 1048576 lines, about 210 MB; a larger result grows as
    // it is filled.
    out.reserve(qsizetype(std::min<qint64>(options.records, 1 << 20) * 200));
    if (kinds) {
        // Earlier contents are dropped, so that entry i belongs to line i.
        kinds->clear();
        kinds->reserve(size_t(std::max<qint64>(options.records, 0)));
    }
    while (!generator.atEnd()) {
        const LineKind kind = generator.appendNext(out);
        if (kinds)
            kinds->push_back(kind);
    }
    return out;
}

// An existing file is emptied on opening. After a failed write or flush the partial file stays, ok
// is false and bytes counts the chunks accepted until then. With no records the file is empty and
// ok is true.
YearDataGenerator::WriteResult YearDataGenerator::writeFile(const YearDataOptions &options,
                                                            const QString &path)
{
    WriteResult result;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        result.error = file.errorString();
        return result;
    }
    constexpr qsizetype ChunkSize = 4 << 20;
    YearDataGenerator generator(options);
    QByteArray chunk;
    // The extra 4096 bytes leave room for the line that carries the chunk past ChunkSize, so the
    // buffer need not grow.
    chunk.reserve(ChunkSize + 4096);
    while (!generator.atEnd()) {
        generator.appendNext(chunk);
        // atEnd() is asked again after the append, so the last, shorter chunk is written inside
        // the loop as well.
        if (chunk.size() >= ChunkSize || generator.atEnd()) {
            if (file.write(chunk) != chunk.size()) {
                result.error = file.errorString();
                return result;
            }
            result.bytes += chunk.size();
            // Empties the chunk but keeps its reserved memory for the next round, which clear()
            // would release.
            chunk.resize(0);
        }
    }
    // QFile buffers writes, so a full disk may show only here; close() returns no result to check.
    if (!file.flush()) {
        result.error = file.errorString();
        return result;
    }
    file.close();
    result.ok = true;
    return result;
}
