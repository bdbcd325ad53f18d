#include "profiles/ProfileEditor.h"

#include "profiles/PasswordScramble.h"
#include "profiles/ProfileStore.h"
#include "profiles/SettingsPassword.h"

#include <QFileInfo>

const QString ProfileEditor::LinkTypeNew = QStringLiteral("Нова");
const QString &ProfileEditor::LinkTypeOld = Profile::OldLinkType;
const QString ProfileEditor::LabelSuffix = QStringLiteral("Суфикс на файл");
const QString ProfileEditor::LabelFileName = QStringLiteral("Име на файл");

namespace {

// Why a text with a line end or NUL cannot be stored (it would split the line or end the file on
// the next load), or an empty text.
QString lineBreakProblem(const QString &label, const QString &text)
{
    if (text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(0)))
        return QStringLiteral("Полето \"%1\" съдържа знак за нов ред или нулев знак (NUL), "
                              "които не могат да бъдат записани във файла с настройките. Моля "
                              "премахнете ги.")
            .arg(label);
    return {};
}

// Why a text cannot be a field of the profile file, or an empty text.
QString textProblem(const QString &label, const QString &text)
{
    if (text.contains(QChar(u'^')))
        return QStringLiteral("Полето \"%1\" съдържа знака \"^\", който не може да бъде записан "
                              "във файла с настройките. Моля премахнете го.")
            .arg(label);
    if (const QString problem = lineBreakProblem(label, text); !problem.isEmpty())
        return problem;
    if (!ProfileStore::canStore(text))
        return QStringLiteral("Полето \"%1\" съдържа знаци, които не могат да бъдат записани "
                              "във файла с настройките (кодова таблица Windows-1251). Моля "
                              "премахнете ги.")
            .arg(label);
    return {};
}

// The entry of the link type list a stored link type selects: the panel matches it ignoring letter
// case (and "Ok" writes it back as listed); -1 when none does. Whether a connection is old is
// Profile::isOldConnection, which compares exactly.
int linkTypeEntry(const QString &linkType)
{
    if (linkType.compare(ProfileEditor::LinkTypeNew, Qt::CaseInsensitive) == 0)
        return 0;
    if (linkType.compare(ProfileEditor::LinkTypeOld, Qt::CaseInsensitive) == 0)
        return 1;
    return -1;
}

// Sets the fields from a profile.
void fillFields(ProfilePanel &panel, const Profile &profile)
{
    panel.host = profile.host();
    panel.user = profile.user();
    panel.password = UnscramblePassword(profile.scrambledPassword());
    panel.dir = profile.directory();
    panel.fileSuffix = profile.fileSuffix();
    panel.linkType = linkTypeEntry(profile.linkType());
    panel.passiveMode = profile.passive();
    panel.socks5 = profile.socks5();
    panel.socks5Server = profile.socks5Server();
    panel.tls = profile.tls();
}

// The profile the fields make, as "Ok" stores it over the stored one (empty for a new
// connection): the first ten fields anew, with the proxy text only while the proxy is on. The TLS
// field is written only when the box differs from the stored line, so a line of an older program
// (without it) stays as it was; fields after it, unknown here, are kept.
Profile profileOfFields(const ProfilePanel &panel, Profile profile)
{
    using F = Profile::Field;
    const QString on = QStringLiteral("1"), off = QStringLiteral("0");
    profile.setField(F::Name, panel.connNames.value(panel.connIndex));
    profile.setField(F::Host, panel.host);
    profile.setField(F::User, panel.user);
    profile.setField(F::Password, ScramblePassword(panel.password));
    profile.setField(F::Directory, panel.dir);
    profile.setField(F::FileSuffix, panel.fileSuffix);
    profile.setField(F::LinkType, panel.linkType == 0   ? ProfileEditor::LinkTypeNew
                                  : panel.linkType == 1 ? ProfileEditor::LinkTypeOld
                                                        : QString());
    profile.setField(F::Passive, panel.passiveMode ? on : off);
    profile.setField(F::Socks5, panel.socks5 ? on : off);
    profile.setField(F::Socks5Server, panel.socks5 ? panel.socks5Server : QString());
    if (panel.tls != profile.tls())
        profile.setField(F::Tls, panel.tls ? on : off);
    return profile;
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
    fillFields(panel_, profiles_.at(index));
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
    // Stored scrambled, the password cannot break the line, but a line end or NUL could not be
    // sent to the server either.
    if (const QString problem = lineBreakProblem(QStringLiteral("Password"), panel_.password);
        !problem.isEmpty())
        return problem;
    // The password is stored scrambled, so a caret is fine; it needs a code in the code page.
    if (!CanScramble(panel_.password))
        return QStringLiteral("Полето \"Password\" съдържа знаци, които не могат да бъдат записани "
                              "във файла с настройките (кодова таблица Windows-1251). Моля "
                              "премахнете ги.");
    return {};
}

Profile ProfileEditor::profileFromFields() const
{
    return profileOfFields(panel_, profiles_.value(panel_.connIndex));
}

QString ProfileEditor::unstoredEditsQuestion() const
{
    const int index = panel_.connIndex;
    if (adding() || index < 0 || index >= profiles_.size())
        return {};
    // Compared as "Ok" would write them, so that a line the panel writes differently (link type
    // letter case, missing fields, a proxy text with the proxy off) is no edit.
    ProfilePanel stored = panel_;
    fillFields(stored, profiles_.at(index));
    if (profileOfFields(stored, profiles_.at(index)) == profileFromFields())
        return {};
    return QStringLiteral("Промените по „%1“ не са приети с Ok. Да бъдат ли приети?")
        .arg(panel_.connNames.at(index));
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
    const Profile profile = profileFromFields();
    // The selected entry's own line; the new connection's entry is the only one without a line.
    if (index < profiles_.size())
        profiles_[index] = profile;
    else
        profiles_.append(profile);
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

namespace {

// Why the file on disk must not be replaced by the list, or an empty text: its lines are not in
// the list, so writing would lose them.
QString replaceRefusal(const QString &path, const ProfileStore::FileState &file)
{
    QString why;
    if (file.kind == ProfileStore::FileState::Unreadable)
        why = QStringLiteral("не беше прочетен (%1)").arg(file.error);
    else if (file.kind == ProfileStore::FileState::Absent && QFileInfo::exists(path))
        why = QStringLiteral("е създаден след стартирането на програмата и не е прочетен");
    else
        return {};
    return QStringLiteral("Файлът %1 %2. Той няма да бъде заменен, защото връзките в него биха "
                          "се загубили. Осигурете права за четене на файла и натиснете "
                          "„Затвори“, за да бъде прочетен отново.")
        .arg(FileName, why);
}

} // namespace

ProfileNotice ProfileEditor::save(const QString &path, ProfileStore::FileState &file,
                                  LinkList &link, const Ask &ask)
{
    if (adding())
        return {};
    if (const QString refusal = replaceRefusal(path, file); !refusal.isEmpty())
        return {ProfileNotice::Error, refusal};
    if (file.kind == ProfileStore::FileState::CutAtNul &&
        !ask(QStringLiteral("Файлът %1 е прочетен само до нулевия байт на ред %2. Ако бъде "
                            "записан, всичко след този байт ще бъде загубено. Да бъде ли "
                            "записан въпреки това?")
                 .arg(FileName)
                 .arg(file.nulLine)))
        return {};
    if (const QString question = unstoredEditsQuestion(); !question.isEmpty() && ask(question)) {
        if (const ProfileNotice refusal = store())
            return refusal;
    }
    if (const Result<> saved = ProfileStore::save(path, profiles_); !saved)
        return {ProfileNotice::Error,
                QStringLiteral("Файлът %1 не може да бъде записан: %2").arg(FileName, saved.why())};
    file = {ProfileStore::FileState::Whole, 0, {}};
    link.changed = true;
    link.entries = panel_.connNames;
    link.selected = link.entries.isEmpty() ? -1 : 0;
    panel_.visible = false;
    return {};
}

ProfileNotice ProfileEditor::close(const QString &path, ProfileStore::FileState &file,
                                   LinkList &link)
{
    if (adding())
        return {};
    // No file and nothing added (a first start): the list is unchanged, the panel just closes.
    ProfileStore::Loaded loaded;
    if (!profiles_.isEmpty() || file.kind != ProfileStore::FileState::Absent ||
        QFileInfo::exists(path)) {
        // Unsaved entries without a file stay, with the error, rather than vanish.
        Result<ProfileStore::Loaded> read = ProfileStore::load(path);
        if (!read)
            return {
                ProfileNotice::Error,
                QStringLiteral("Файлът %1 не може да бъде прочетен: %2").arg(FileName, read.why())};
        loaded = std::move(read.value());
    }
    file = loaded.state;
    profiles_ = loaded.profiles;
    panel_.connNames.clear();
    for (const Profile &profile : std::as_const(profiles_))
        panel_.connNames.append(profile.name());
    panel_.connIndex = -1;
    panel_.browseButtonsEnabled = true;
    link.changed = true;
    link.entries = panel_.connNames;
    link.selected = link.entries.isEmpty() ? -1 : 0;
    panel_.visible = false;
    if (const QString warning = ProfileStore::cutWarning(file); !warning.isEmpty())
        return {ProfileNotice::Warning, warning};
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
    if (const Result<> changed = password.change(first); !changed)
        return {ProfileNotice::Error,
                QStringLiteral("Паролата не може да бъде записана във файла %1: %2")
                    .arg(password.filePath(), changed.why())};
    return {ProfileNotice::Information, QStringLiteral("Паролата за настройките е сменена.")};
}
