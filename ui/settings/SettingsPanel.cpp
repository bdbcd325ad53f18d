#include "ui/settings/SettingsPanel.h"

#include "profiles/ProfileEditor.h"
#include "profiles/ProfileStore.h"
#include "profiles/SettingsPassword.h"
#include "retrieval/YearCache.h"
#include "ui/settings/SettingsIcon.h"
#include "ui/shell/UiSeams.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QToolButton>

namespace {

const QString SettingsCaption = QStringLiteral("Парола за настройките");

QLabel *panelLabel(QWidget *parent, const QString &text, int x, int y, int width = 150)
{
    auto *label = new QLabel(text, parent);
    label->setGeometry(x, y, width, 14);
    return label;
}

QLineEdit *panelEdit(QWidget *parent, const char *name, int x, int y, int width)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setGeometry(x, y, width, 21);
    return edit;
}

QComboBox *panelCombo(QWidget *parent, const char *name, int x, int y, int width)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setEditable(false);
    // A plain list of at most 20 rows with a scroll bar, also under styles (Fusion) that would
    // otherwise open it over the box at full length.
    box->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    box->setMaxVisibleItems(20);
    box->setGeometry(x, y, width, 22);
    return box;
}

QPushButton *panelButton(QWidget *parent, const char *name, const QString &text, QRect bounds)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(bounds);
    button->setAutoDefault(false);
    return button;
}

} // namespace

SettingsPanel::SettingsPanel(UiSeams &seams, QWidget *window)
    : FloatingPanel(QStringLiteral("PanelSetings"), QSize(449, 195), window), seams_(seams),
      window_(window)
{
    ImageSet = new QToolButton(window);
    ImageSet->setObjectName(QStringLiteral("ImageSet"));
    ImageSet->setFixedSize(32, 32);
    ImageSet->setAutoRaise(true);
    ImageSet->setIconSize(QSize(32, 32));
    ImageSet->setToolTip(QStringLiteral("Настройки"));
    ImageSet->setAccessibleName(QStringLiteral("Настройки"));
    ImageSet->setFocusPolicy(Qt::StrongFocus);
    ImageSet->setIcon(settingsIcon());
    connect(ImageSet, &QToolButton::clicked, this, [this] { ImageSetClick(); });
    createControls();
}

void SettingsPanel::createControls()
{
    QWidget *panel = this;
    GBftp = new QGroupBox(QStringLiteral("FTP Setings"), panel);
    GBftp->setObjectName(QStringLiteral("GBftp"));
    GBftp->setGeometry(6, 4, 252, 186);

    EftpHost = panelEdit(GBftp, "EftpHost", 8, 18, 140);
    panelLabel(GBftp, QStringLiteral("Host[:port]"), 154, 21, 94)->setBuddy(EftpHost);
    EftpUser = panelEdit(GBftp, "EftpUser", 8, 42, 140);
    panelLabel(GBftp, QStringLiteral("Username"), 154, 45, 94)->setBuddy(EftpUser);
    EftpPass = panelEdit(GBftp, "EftpPass", 8, 66, 140);
    EftpPass->setEchoMode(QLineEdit::Password);
    // Each character of the stored password shows as "*".
    EftpPass->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    panelLabel(GBftp, QStringLiteral("Password"), 154, 69, 94)->setBuddy(EftpPass);
    EftpDir = panelEdit(GBftp, "EftpDir", 8, 90, 140);
    panelLabel(GBftp, QStringLiteral("Directory"), 154, 93, 94)->setBuddy(EftpDir);
    ChBftpPassMode = new QCheckBox(QStringLiteral("Passive Mode"), GBftp);
    ChBftpPassMode->setObjectName(QStringLiteral("ChBftpPassMode"));
    ChBftpPassMode->setGeometry(8, 114, 118, 20);
    ChBtls = new QCheckBox(QStringLiteral("TLS (FTPS)"), GBftp);
    ChBtls->setObjectName(QStringLiteral("ChBtls"));
    ChBtls->setGeometry(130, 114, 118, 20);
    ChBsocks5 = new QCheckBox(QStringLiteral("Socks5 proxy"), GBftp);
    ChBsocks5->setObjectName(QStringLiteral("ChBsocks5"));
    ChBsocks5->setGeometry(8, 136, 200, 20);
    edt_Socks5 = panelEdit(GBftp, "edt_Socks5", 8, 158, 140);
    panelLabel(GBftp, QStringLiteral("Server:port"), 154, 161, 94)->setBuddy(edt_Socks5);

    cb_connName = panelCombo(panel, "cb_connName", 264, 20, 130);
    panelLabel(panel, QStringLiteral("Име на връзката"), 264, 5)->setBuddy(cb_connName);
    QFont bold = font();
    bold.setBold(true);
    BsetAdd = panelButton(panel, "BsetAdd", QStringLiteral("+"), QRect(398, 20, 22, 22));
    BsetAdd->setFont(bold);
    BsetAdd->setAccessibleName(QStringLiteral("Добавяне на връзка"));
    BsetDel = panelButton(panel, "BsetDel", QStringLiteral("-"), QRect(421, 20, 22, 22));
    BsetDel->setFont(bold);
    BsetDel->setAccessibleName(QStringLiteral("Изтриване на връзка"));

    cb_linkType = panelCombo(panel, "cb_linkType", 264, 62, 130);
    cb_linkType->addItems({ProfileEditor::LinkTypeNew, ProfileEditor::LinkTypeOld});
    cb_linkType->setCurrentIndex(-1);
    panelLabel(panel, QStringLiteral("Тип на връзката"), 264, 47)->setBuddy(cb_linkType);

    fileNameLabel_ = panelLabel(panel, ProfileEditor::LabelFileName, 264, 89, 179);
    fileNameLabel_->setObjectName(QStringLiteral("fileNameLabel"));
    EfileSuffix = panelEdit(panel, "EfileSuffix", 264, 104, 179);
    fileNameLabel_->setBuddy(EfileSuffix);

    BsetPassword = panelButton(panel, "BsetPassword", QStringLiteral("Смяна на паролата"),
                               QRect(264, 133, 104, 24));
    BclearCache =
        panelButton(panel, "BclearCache", QStringLiteral("Изчисти кеша"), QRect(371, 133, 72, 24));
    BsetOk = panelButton(panel, "BsetOk", QStringLiteral("Ok"), QRect(264, 163, 57, 24));
    BsetSave = panelButton(panel, "BsetSave", QStringLiteral("Запази"), QRect(325, 163, 57, 24));
    BsetClose = panelButton(panel, "BsetClose", QStringLiteral("Затвори"), QRect(386, 163, 57, 24));

    const QList<QWidget *> tabOrder = {
        EftpHost,    EftpUser,   EftpPass,    EftpDir,     ChBftpPassMode, ChBtls,
        ChBsocks5,   edt_Socks5, EfileSuffix, BsetOk,      BsetSave,       BsetClose,
        cb_connName, BsetAdd,    BsetDel,     cb_linkType, BsetPassword,   BclearCache};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    connect(cb_connName, &QComboBox::activated, this, [this] { cb_connNameSelect(); });
    connect(cb_linkType, &QComboBox::activated, this, [this] { cb_linkTypeChange(); });
    connect(BsetAdd, &QPushButton::clicked, this, [this] { BsetAddClick(); });
    connect(BsetOk, &QPushButton::clicked, this, [this] { BsetOkClick(); });
    connect(BsetDel, &QPushButton::clicked, this, [this] { BsetDelClick(); });
    connect(BsetSave, &QPushButton::clicked, this, [this] { BsetSaveClick(); });
    connect(BsetClose, &QPushButton::clicked, this, [this] { BsetCloseClick(); });
    connect(BsetPassword, &QPushButton::clicked, this, [this] { BsetPasswordClick(); });
    connect(BclearCache, &QPushButton::clicked, this, [this] { BclearCacheClick(); });
}

void SettingsPanel::ImageSetClick()
{
    QString password;
    if (!seams_.promptText(SettingsCaption, QStringLiteral("Въведи парола:"), true, password))
        return;
    const SettingsPassword::Check check = SettingsPassword().check(password);
    ProfilePanel panel = readPanel();
    ProfileEditor(Profiles, panel).open(check.matched);
    writePanel(panel);
    if (!check.locked.isEmpty())
        seams_.ShowMessage(window_, MessageKind::Error, check.locked);
}

void SettingsPanel::cb_connNameSelect()
{
    ProfilePanel panel = readPanel();
    ProfileEditor(Profiles, panel).select(panel.connIndex);
    writePanel(panel);
}

void SettingsPanel::cb_linkTypeChange()
{
    ProfilePanel panel = readPanel();
    ProfileEditor(Profiles, panel).linkTypeChanged();
    writePanel(panel);
}

void SettingsPanel::BsetAddClick()
{
    QString name;
    if (!seams_.promptText(QStringLiteral("Добавяне на връзка"),
                           QStringLiteral("Напишете името на връзката в полето"), false, name))
        return;
    ProfilePanel panel = readPanel();
    const ProfileNotice notice = ProfileEditor(Profiles, panel).add(name);
    writePanel(panel);
    showNotice(notice);
}

void SettingsPanel::BsetOkClick()
{
    ProfilePanel panel = readPanel();
    const ProfileNotice notice = ProfileEditor(Profiles, panel).store();
    writePanel(panel);
    showNotice(notice);
}

void SettingsPanel::BsetDelClick()
{
    ProfilePanel panel = readPanel();
    ProfileEditor(Profiles, panel).remove();
    writePanel(panel);
    cb_connName->setFocus();
}

void SettingsPanel::BsetSaveClick()
{
    ProfilePanel panel = readPanel();
    LinkList link;
    const ProfileNotice notice =
        ProfileEditor(Profiles, panel)
            .save(QString::fromLatin1(ProfileStore::FileName), ProfilesFile, link,
                  [this](const QString &question) { return seams_.askYesNo(window_, question); });
    writePanel(panel);
    showNotice(notice);
    // The layout and the connection kind follow the newly selected connection.
    emit linkListChanged(link);
}

void SettingsPanel::BsetCloseClick()
{
    ProfilePanel panel = readPanel();
    LinkList link;
    const ProfileNotice notice =
        ProfileEditor(Profiles, panel)
            .close(QString::fromLatin1(ProfileStore::FileName), ProfilesFile, link);
    writePanel(panel);
    showNotice(notice);
    emit linkListChanged(link);
}

void SettingsPanel::BsetPasswordClick()
{
    const QString caption = QStringLiteral("Смяна на паролата за настройките");
    QString first;
    if (!seams_.promptText(caption, QStringLiteral("Нова парола:"), true, first))
        return;
    QString second;
    if (!first.isEmpty() &&
        !seams_.promptText(caption, QStringLiteral("Повторете новата парола:"), true, second))
        return;
    showNotice(ProfileEditor::changeSettingsPassword(SettingsPassword(), first, second));
}

void SettingsPanel::BclearCacheClick()
{
    // Measuring and removing files can take a while on a slow disk: both run off the window's
    // thread, which only hears the size (for the question) and then the outcome.
    BclearCache->setEnabled(false);
    clearingCache_ = true;
    const QString root = YearCache::defaultRoot();
    QPointer<SettingsPanel> form(this);
    QThreadPool::globalInstance()->start([form, root] {
        const qint64 bytes = YearCache(root).totalBytes();
        QMetaObject::invokeMethod(qApp, [form, root, bytes] {
            if (!form)
                return;
            const QString question = QStringLiteral("Да бъде ли изчистен кешът (%1 MB)?")
                                         .arg((bytes + (1 << 20) - 1) >> 20);
            if (!form->seams_.askYesNo(form->window_, question)) {
                form->clearingCache_ = false;
                form->BclearCache->setEnabled(!form->fetchRunning_);
                return;
            }
            QThreadPool::globalInstance()->start([form, root] {
                const bool cleared = YearCache(root).clear();
                QMetaObject::invokeMethod(qApp, [form, cleared] {
                    if (!form)
                        return;
                    form->clearingCache_ = false;
                    // A fetch started meanwhile keeps it disabled until it ends.
                    form->BclearCache->setEnabled(!form->fetchRunning_);
                    form->seams_.ShowMessage(
                        form->window_, cleared ? MessageKind::Information : MessageKind::Error,
                        cleared ? QStringLiteral("Кешът е изчистен.")
                                : QStringLiteral("Кешът не може да бъде изчистен изцяло."));
                });
            });
        });
    });
}

ProfilePanel SettingsPanel::readPanel() const
{
    ProfilePanel panel;
    for (int i = 0; i < cb_connName->count(); ++i)
        panel.connNames.append(cb_connName->itemText(i));
    panel.connIndex = cb_connName->currentIndex();
    panel.host = EftpHost->text();
    panel.user = EftpUser->text();
    panel.password = EftpPass->text();
    panel.dir = EftpDir->text();
    panel.fileSuffix = EfileSuffix->text();
    panel.linkType = cb_linkType->currentIndex();
    panel.passiveMode = ChBftpPassMode->isChecked();
    panel.socks5 = ChBsocks5->isChecked();
    panel.socks5Server = edt_Socks5->text();
    panel.tls = ChBtls->isChecked();
    panel.fileLabel = fileNameLabel_->text();
    panel.browseButtonsEnabled = BsetAdd->isEnabled();
    panel.visible = !isHidden();
    return panel;
}

void SettingsPanel::writePanel(const ProfilePanel &panel)
{
    QStringList names;
    for (int i = 0; i < cb_connName->count(); ++i)
        names.append(cb_connName->itemText(i));
    if (names != panel.connNames) {
        cb_connName->clear();
        cb_connName->addItems(panel.connNames);
    }
    cb_connName->setCurrentIndex(panel.connIndex);
    EftpHost->setText(panel.host);
    EftpUser->setText(panel.user);
    EftpPass->setText(panel.password);
    EftpDir->setText(panel.dir);
    EfileSuffix->setText(panel.fileSuffix);
    cb_linkType->setCurrentIndex(panel.linkType);
    ChBftpPassMode->setChecked(panel.passiveMode);
    ChBsocks5->setChecked(panel.socks5);
    edt_Socks5->setText(panel.socks5Server);
    ChBtls->setChecked(panel.tls);
    fileNameLabel_->setText(panel.fileLabel);
    for (QPushButton *button : {BsetSave, BsetClose, BsetAdd, BsetDel})
        button->setEnabled(panel.browseButtonsEnabled);
    setVisible(panel.visible);
    if (panel.visible)
        raise();
    // Open uses the profiles as they stand, edits not yet saved included.
    emit profilesChanged(Profiles);
}

void SettingsPanel::showNotice(const ProfileNotice &notice)
{
    if (!notice)
        return;
    MessageKind kind = MessageKind::Warning;
    if (notice.kind == ProfileNotice::Error)
        kind = MessageKind::Error;
    else if (notice.kind == ProfileNotice::Information)
        kind = MessageKind::Information;
    seams_.ShowMessage(window_, kind, notice.text);
}

bool SettingsPanel::loadAtStart()
{
    Profiles.clear();
    // Without a profile file the warning offers to open the settings panel (behind its password)
    // once start-up is done.
    bool offerAccepted = false;
    if (QFile::exists(QLatin1String(ProfileStore::FileName))) {
        const Result<ProfileStore::Loaded> loaded =
            ProfileStore::load(QLatin1String(ProfileStore::FileName));
        ProfilesFile = ProfileStore::stateAfter(loaded);
        if (loaded)
            Profiles = loaded.value().profiles;
        else
            seams_.ShowMessage(window_, MessageKind::Error,
                               QStringLiteral("Файлът %1 не може да бъде прочетен: %2")
                                   .arg(QLatin1String(ProfileStore::FileName), loaded.why()));
        if (const QString warning = ProfileStore::cutWarning(ProfilesFile); !warning.isEmpty())
            seams_.ShowMessage(window_, MessageKind::Warning, warning);
    } else {
        offerAccepted = seams_.askYesNo(
            window_, MessageKind::Warning,
            QStringLiteral(
                "Програмата не е настроена за работа.\r\nМоля извършете нужните настройки."),
            QStringLiteral("Да се отвори ли панелът за настройки?"));
    }
    cb_connName->clear();
    for (const Profile &profile : std::as_const(Profiles))
        cb_connName->addItem(profile.name());
    cb_connName->setCurrentIndex(-1);
    emit profilesChanged(Profiles);
    return offerAccepted;
}

void SettingsPanel::setFetchRunning(bool running)
{
    fetchRunning_ = running;
    BclearCache->setEnabled(!running && !clearingCache_);
}
