#include "profiles/ProfileEditor.h"

#include "profiles/PasswordScramble.h"
#include "profiles/ProfileStore.h"
#include "profiles/SettingsPassword.h"
#include "records/Cp1251.h"

const QString ProfileEditor::LinkTypeNew = QStringLiteral("Нова");
const QString ProfileEditor::LinkTypeOld = QStringLiteral("Стара");
const QString ProfileEditor::LabelSuffix = QStringLiteral("Суфикс на файл");
const QString ProfileEditor::LabelFileName = QStringLiteral("Име на файл");

namespace {

// Why a text cannot be a field of the profile file, or an empty text.
QString textProblem(const QString &label, const QString &text)
{
    if (text.contains(QChar(u'^')))
        return QStringLiteral("Полето \"%1\" съдържа знака \"^\", който не може да бъде записан "
                              "във файла с настройките. Моля премахнете го.")
            .arg(label);
    if (!Cp1251::canEncode(text))
        return QStringLiteral("Полето \"%1\" съдържа знаци, които не могат да бъдат записани "
                              "във файла с настройките (кодова таблица Windows-1251). Моля "
                              "премахнете ги.")
            .arg(label);
    return {};
}

const QString FileName = QString::fromLatin1(ProfileStore::FileName);

} // namespace

void ProfileEditor::dropUnstoredEntries()
{
    while (panel_.connNames.size() > profiles_.size())
        panel_.connNames.removeLast();
    if (panel_.connIndex >= panel_.connNames.size())
        panel_.connIndex = -1;
    panel_.browseButtonsEnabled = true;
}

void ProfileEditor::open(bool passwordMatched)
{
    // Leaving a new connection before "Ok" gives it up: it never got a line.
    dropUnstoredEntries();
    if (passwordMatched)
        panel_.visible = true;
    if (!panel_.connNames.isEmpty())
        panel_.connIndex = 0;
    fill();
    linkTypeChanged();
}

void ProfileEditor::select(int index)
{
    if (index < 0 || index >= panel_.connNames.size())
        return;
    if (adding()) {
        // Picking the new connection itself changes nothing; picking another gives it up.
        if (index >= profiles_.size())
            return;
        dropUnstoredEntries();
    }
    panel_.connIndex = index;
    fill();
}

void ProfileEditor::fill()
{
    const int index = panel_.connIndex;
    if (index < 0 || index >= profiles_.size())
        return;
    const QString &line = profiles_.at(index);
    panel_.host = ProfileStore::field(line, 2);
    panel_.user = ProfileStore::field(line, 3);
    panel_.password = UnscramblePassword(ProfileStore::field(line, 4));
    panel_.dir = ProfileStore::field(line, 5);
    panel_.fileSuffix = ProfileStore::field(line, 6);
    const QString linkType = ProfileStore::field(line, 7);
    if (linkType.compare(LinkTypeNew, Qt::CaseInsensitive) == 0)
        panel_.linkType = 0;
    else if (linkType.compare(LinkTypeOld, Qt::CaseInsensitive) == 0)
        panel_.linkType = 1;
    else
        panel_.linkType = -1;
    panel_.passiveMode = ProfileStore::field(line, 8) == QStringLiteral("1");
    panel_.socks5 = ProfileStore::field(line, 9) == QStringLiteral("1");
    panel_.socks5Server = ProfileStore::field(line, 10);
    linkTypeChanged();
}

void ProfileEditor::linkTypeChanged()
{
    if (panel_.linkType == 0)
        panel_.fileLabel = LabelSuffix;
    else if (panel_.linkType == 1)
        panel_.fileLabel = LabelFileName;
    else
        panel_.fileLabel.clear();
}

void ProfileEditor::clearFields()
{
    panel_.host.clear();
    panel_.user.clear();
    panel_.password.clear();
    panel_.dir = QStringLiteral("/");
    panel_.fileSuffix.clear();
    panel_.linkType = -1;
    panel_.passiveMode = false;
}

ProfileNotice ProfileEditor::add(const QString &name)
{
    // "+", "-", "Запази" and "Затвори" are disabled while adding; called anyway, they do nothing.
    if (name.isEmpty() || adding())
        return {};
    if (const QString problem = textProblem(QStringLiteral("Име на връзката"), name);
        !problem.isEmpty())
        return {ProfileNotice::Warning, problem};
    if (panel_.connNames.contains(name))
        return {ProfileNotice::Warning,
                QStringLiteral("Връзка с името \"%1\" вече съществува. Моля изберете друго име.")
                    .arg(name)};
    panel_.connNames.append(name);
    panel_.connIndex = int(panel_.connNames.size()) - 1;
    clearFields();
    panel_.browseButtonsEnabled = false;
    return {};
}

QString ProfileEditor::fieldProblem() const
{
    const struct {
        const char16_t *label;
        QString text;
    } fields[] = {
        {u"Име на връзката", panel_.connNames.value(panel_.connIndex)},
        {u"Host[:port]", panel_.host},
        {u"Username", panel_.user},
        {u"Directory", panel_.dir},
        {panel_.linkType == 0 ? u"Суфикс на файл" : u"Име на файл", panel_.fileSuffix},
        {u"Server:port", panel_.socks5 ? panel_.socks5Server : QString()},
    };
    for (const auto &f : fields) {
        if (const QString problem = textProblem(QString::fromUtf16(f.label), f.text);
            !problem.isEmpty())
            return problem;
    }
    // The password is stored scrambled, so a caret is fine; it needs a code in the code page.
    if (!CanScramble(panel_.password))
        return QStringLiteral("Полето \"Password\" съдържа знаци, които не могат да бъдат записани "
                              "във файла с настройките (кодова таблица Windows-1251). Моля "
                              "премахнете ги.");
    return {};
}

QString ProfileEditor::lineFromFields() const
{
    const QChar sep(u'^');
    QString line = panel_.connNames.value(panel_.connIndex) + sep + panel_.host + sep +
                   panel_.user + sep + ScramblePassword(panel_.password) + sep + panel_.dir + sep +
                   panel_.fileSuffix + sep;
    if (panel_.linkType == 0)
        line += LinkTypeNew;
    else if (panel_.linkType == 1)
        line += LinkTypeOld;
    line += sep;
    line += panel_.passiveMode ? QStringLiteral("1^") : QStringLiteral("0^");
    line +=
        panel_.socks5 ? QStringLiteral("1^") + panel_.socks5Server + sep : QStringLiteral("0^^");
    return line;
}

ProfileNotice ProfileEditor::store()
{
    const int index = panel_.connIndex;
    if (index < 0 || index >= panel_.connNames.size())
        return {ProfileNotice::Warning,
                QStringLiteral("Няма избрана връзка. Изберете връзка от списъка или добавете "
                               "нова с бутона \"+\".")};
    if (const QString problem = fieldProblem(); !problem.isEmpty())
        return {ProfileNotice::Warning, problem};
    const QString line = lineFromFields();
    // The selected entry's own line; the new connection's entry is the only one without a line.
    if (index < profiles_.size())
        profiles_[index] = line;
    else
        profiles_.append(line);
    panel_.browseButtonsEnabled = true;
    return {};
}

void ProfileEditor::remove()
{
    const int index = panel_.connIndex;
    if (index < 0 || index >= panel_.connNames.size() || adding())
        return;
    panel_.connNames.removeAt(index);
    if (index < profiles_.size())
        profiles_.removeAt(index);
    panel_.connIndex = index - 1;
    clearFields();
    fill();
}

ProfileNotice ProfileEditor::save(const QString &path, LinkList &link)
{
    if (adding())
        return {};
    if (const QString error = ProfileStore::save(path, profiles_); !error.isEmpty())
        return {ProfileNotice::Error,
                QStringLiteral("Файлът %1 не може да бъде записан: %2").arg(FileName, error)};
    link.changed = true;
    link.entries = panel_.connNames;
    link.selected = link.entries.isEmpty() ? -1 : 0;
    panel_.visible = false;
    return {};
}

ProfileNotice ProfileEditor::close(const QString &path, LinkList &link)
{
    if (adding())
        return {};
    const ProfileStore::LoadResult loaded = ProfileStore::load(path);
    if (!loaded.ok)
        return {
            ProfileNotice::Error,
            QStringLiteral("Файлът %1 не може да бъде прочетен: %2").arg(FileName, loaded.error)};
    profiles_ = loaded.lines;
    panel_.connNames.clear();
    for (const QString &line : std::as_const(profiles_))
        panel_.connNames.append(ProfileStore::field(line, 1));
    panel_.connIndex = -1;
    panel_.browseButtonsEnabled = true;
    link.changed = true;
    link.entries = panel_.connNames;
    link.selected = link.entries.isEmpty() ? -1 : 0;
    panel_.visible = false;
    return {};
}

ProfileNotice ProfileEditor::changeSettingsPassword(const SettingsPassword &password,
                                                    const QString &first, const QString &second)
{
    if (first.isEmpty())
        return {ProfileNotice::Warning,
                QStringLiteral("Паролата не може да бъде празна. Паролата не е сменена.")};
    if (first != second)
        return {ProfileNotice::Warning,
                QStringLiteral("Двете въведени пароли не съвпадат. Паролата не е сменена.")};
    if (const QString error = password.change(first); !error.isEmpty())
        return {ProfileNotice::Error,
                QStringLiteral("Паролата не може да бъде записана във файла %1: %2")
                    .arg(password.filePath(), error)};
    return {ProfileNotice::Information, QStringLiteral("Паролата за настройките е сменена.")};
}
