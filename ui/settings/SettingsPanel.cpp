/*
 * Lets the user edit the connection profiles, change the settings password and clear the cache.
 * The profile handlers share one round: readPanel copies the controls into a ProfilePanel,
 * ProfileEditor works on that copy and on Profiles, and writePanel puts the result back and emits
 * profilesChanged. Notices and linkListChanged come after writePanel, so listeners already have
 * the current profiles by then. Clearing the cache goes another way, alternating between pool
 * threads and the main thread, with clearingCache_ and fetchRunning_ deciding when its button may
 * be used.
 */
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
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString SettingsCaption = QStringLiteral("Парола за настройките");

// Made without a parent, like the other controls built here; the layout it is added to gives it
// one once that layout belongs to a widget.
QLabel *panelLabel(const QString &text, QWidget *buddy)
{
    auto *label = new QLabel(text);
    label->setFixedHeight(14);
    label->setBuddy(buddy);
    return label;
}

QLineEdit *panelEdit(const char *name, int width)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    edit->setFixedSize(width, 21);
    return edit;
}

QComboBox *panelCombo(const char *name, int width)
{
    auto *box = new QComboBox;
    box->setObjectName(QLatin1String(name));
    box->setEditable(false);
    // A plain list of at most 20 rows with a scroll bar, also under styles (Fusion) that would
    // otherwise open it over the box at full length.
    box->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    box->setMaxVisibleItems(20);
    box->setFixedSize(width, 22);
    return box;
}

QPushButton *panelButton(const char *name, const QString &text, QSize size)
{
    auto *button = new QPushButton(text);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(size);
    // Inside a dialog, Enter in a field would otherwise press an auto-default button.
    button->setAutoDefault(false);
    return button;
}

QCheckBox *panelCheck(const char *name, const QString &text)
{
    auto *box = new QCheckBox(text);
    box->setObjectName(QLatin1String(name));
    box->setFixedHeight(20);
    return box;
}

// A row of controls with the given spacing.
QHBoxLayout *row(std::initializer_list<QWidget *> widgets, int spacing)
{
    // The layout has no owner yet; the caller must add it to another layout.
    auto *line = new QHBoxLayout;
    line->setSpacing(spacing);
    for (QWidget *w : widgets)
        line->addWidget(w);
    // The stretch takes the spare width, so the controls stay together at the left.
    line->addStretch(1);
    return line;
}

} // namespace

SettingsPanel::SettingsPanel(UiSeams &seams, QWidget *window)
    : FloatingPanel(QStringLiteral("PanelSetings"), QSize(449, 195), window), seams_(seams),
      window_(window)
{
    // The button is a child of the window, not of this panel: the panel starts hidden and would
    // hide the button that opens it.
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

// Must run before any handler, because the control pointers have no initial value and readPanel
// and writePanel use them unchecked. The order of the steps matters too: the layouts give the
// controls their parents, and the tab order needs them in one window.
void SettingsPanel::createControls()
{
    // The server: each field with its caption to its right, then the connection's options.
    GBftp = new QGroupBox(QStringLiteral("FTP Setings"));
    GBftp->setObjectName(QStringLiteral("GBftp"));
    GBftp->setFixedSize(252, 186);
    EftpHost = panelEdit("EftpHost", 140);
    EftpUser = panelEdit("EftpUser", 140);
    EftpPass = panelEdit("EftpPass", 140);
    EftpPass->setEchoMode(QLineEdit::Password);
    // Each character of the stored password shows as "*".
    EftpPass->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    EftpDir = panelEdit("EftpDir", 140);
    ChBftpPassMode = panelCheck("ChBftpPassMode", QStringLiteral("Passive Mode"));
    ChBtls = panelCheck("ChBtls", QStringLiteral("TLS (FTPS)"));
    ChBsocks5 = panelCheck("ChBsocks5", QStringLiteral("Socks5 proxy"));
    edt_Socks5 = panelEdit("edt_Socks5", 140);
    auto *server = new QGridLayout(GBftp);
    server->setContentsMargins(8, 18, 4, 6);
    server->setHorizontalSpacing(6);
    server->setVerticalSpacing(3);
    const std::pair<QLineEdit *, QString> fields[] = {{EftpHost, QStringLiteral("Host[:port]")},
                                                      {EftpUser, QStringLiteral("Username")},
                                                      {EftpPass, QStringLiteral("Password")},
                                                      {EftpDir, QStringLiteral("Directory")}};
    // Counts the grid rows: the four fields take rows 0 to 3, the two check boxes row 4, the proxy
    // switch row 5 and its server row 6. The stretch in row 7 takes the height left over.
    int line = 0;
    for (const auto &[edit, caption] : fields) {
        server->addWidget(edit, line, 0);
        server->addWidget(panelLabel(caption, edit), line++, 1);
    }
    server->addLayout(row({ChBftpPassMode, ChBtls}, 4), line++, 0, 1, 2);
    server->addWidget(ChBsocks5, line++, 0, 1, 2);
    server->addWidget(edt_Socks5, line, 0);
    server->addWidget(panelLabel(QStringLiteral("Server:port"), edt_Socks5), line, 1);
    server->setRowStretch(line + 1, 1);

    // The connection: its name (with add and remove), its kind, its file name; then the buttons.
    cb_connName = panelCombo("cb_connName", 130);
    QFont bold = font();
    bold.setBold(true);
    BsetAdd = panelButton("BsetAdd", QStringLiteral("+"), QSize(22, 22));
    BsetAdd->setFont(bold);
    BsetAdd->setAccessibleName(QStringLiteral("Добавяне на връзка"));
    BsetDel = panelButton("BsetDel", QStringLiteral("-"), QSize(22, 22));
    BsetDel->setFont(bold);
    BsetDel->setAccessibleName(QStringLiteral("Изтриване на връзка"));
    cb_linkType = panelCombo("cb_linkType", 130);
    cb_linkType->addItems({ProfileEditor::LinkTypeNew, ProfileEditor::LinkTypeOld});
    // Adding items to an empty list selects the first one; -1 shows no kind until a connection
    // supplies it.
    cb_linkType->setCurrentIndex(-1);
    EfileSuffix = panelEdit("EfileSuffix", 179);
    fileNameLabel_ = panelLabel(ProfileEditor::LabelFileName, EfileSuffix);
    fileNameLabel_->setObjectName(QStringLiteral("fileNameLabel"));
    BsetPassword = panelButton("BsetPassword", QStringLiteral("Смяна на паролата"), QSize(104, 24));
    BclearCache = panelButton("BclearCache", QStringLiteral("Изчисти кеша"), QSize(72, 24));
    BsetOk = panelButton("BsetOk", QStringLiteral("Ok"), QSize(57, 24));
    BsetSave = panelButton("BsetSave", QStringLiteral("Запази"), QSize(57, 24));
    BsetClose = panelButton("BsetClose", QStringLiteral("Затвори"), QSize(57, 24));

    auto *connection = new QVBoxLayout;
    connection->setContentsMargins(0, 1, 0, 0);
    connection->setSpacing(0);
    connection->addWidget(panelLabel(QStringLiteral("Име на връзката"), cb_connName));
    connection->addSpacing(1);
    // row() yields the list at position 0 and a stretch at 1. The insertions push the stretch to
    // the end: list, 4 pixels, add, 1 pixel, remove, stretch.
    auto *name = row({cb_connName}, 0);
    name->insertSpacing(1, 4);
    name->insertWidget(2, BsetAdd);
    name->insertSpacing(3, 1);
    name->insertWidget(4, BsetDel);
    connection->addLayout(name);
    connection->addSpacing(5);
    connection->addWidget(panelLabel(QStringLiteral("Тип на връзката"), cb_linkType));
    connection->addSpacing(1);
    connection->addWidget(cb_linkType);
    connection->addSpacing(5);
    connection->addWidget(fileNameLabel_);
    connection->addSpacing(1);
    connection->addWidget(EfileSuffix);
    connection->addSpacing(8);
    connection->addLayout(row({BsetPassword, BclearCache}, 3));
    connection->addSpacing(6);
    connection->addLayout(row({BsetOk, BsetSave, BsetClose}, 4));
    connection->addStretch(1);

    auto *panel = new QHBoxLayout(this);
    panel->setContentsMargins(6, 4, 6, 4);
    panel->setSpacing(6);
    panel->addWidget(GBftp, 0, Qt::AlignTop);
    panel->addLayout(connection);
    // Placed now, though the panel is hidden until the settings are opened.
    panel->activate();

    // The order differs from that of creation: from the server fields straight to the file name
    // and the closing buttons, then back to choosing and managing connections. Each pair of
    // neighbours is linked in turn, so a new control needs a place in this list.
    const QList<QWidget *> tabOrder = {
        EftpHost,    EftpUser,   EftpPass,    EftpDir,     ChBftpPassMode, ChBtls,
        ChBsocks5,   edt_Socks5, EfileSuffix, BsetOk,      BsetSave,       BsetClose,
        cb_connName, BsetAdd,    BsetDel,     cb_linkType, BsetPassword,   BclearCache};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // activated comes from the user's choice alone, not from setCurrentIndex. With
    // currentIndexChanged, writePanel would set off these two handlers again while it is still
    // filling the controls.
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

// Cancelling the prompt leaves the panel as it is. Otherwise the editor is told whether the
// password matched and decides what the panel then shows, its visibility included; a password that
// does not match is not turned away here.
void SettingsPanel::ImageSetClick()
{
    QString password;
    if (!seams_.promptText(SettingsCaption, QStringLiteral("Въведи парола:"), true, password))
        return;
    const SettingsPassword::Check check = SettingsPassword().check(password);
    ProfilePanel panel = readPanel();
    ProfileEditor(Profiles, panel).open(check.matched);
    writePanel(panel);
    // Shown last, when the panel already has its final state.
    if (!check.locked.isEmpty())
        seams_.ShowMessage(window_, MessageKind::Error, check.locked);
}

// The list already holds the new choice when this runs, so connIndex is the connection to show,
// while the other fields still hold the texts of the one before.
void SettingsPanel::cb_connNameSelect()
{
    ProfilePanel panel = readPanel();
    ProfileEditor(Profiles, panel).select(panel.connIndex);
    writePanel(panel);
}

// As with the connection's choice, linkType already holds the new index; the editor adapts the
// rest of the panel to it.
void SettingsPanel::cb_linkTypeChange()
{
    ProfilePanel panel = readPanel();
    ProfileEditor(Profiles, panel).linkTypeChanged();
    writePanel(panel);
}

// The name is asked for first and the controls are read afterwards, so a cancelled prompt changes
// nothing and the copy is fresh when the editor gets it.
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

// Goes through the editor's store() without the file name or ProfilesFile, and without
// linkListChanged: the window's list of connections is left alone.
void SettingsPanel::BsetOkClick()
{
    ProfilePanel panel = readPanel();
    const ProfileNotice notice = ProfileEditor(Profiles, panel).store();
    writePanel(panel);
    showNotice(notice);
}

// Gives no notice and asks no question here. The focus goes to the list, where the next connection
// can be chosen.
void SettingsPanel::BsetDelClick()
{
    ProfilePanel panel = readPanel();
    ProfileEditor(Profiles, panel).remove();
    writePanel(panel);
    cb_connName->setFocus();
}

// The editor fills link and may ask the user through the callback, which keeps ProfileEditor free
// of the window. ProfilesFile goes along so that the editor knows how much of the file the
// profiles cover.
void SettingsPanel::BsetSaveClick()
{
    ProfilePanel panel = readPanel();
    LinkList link;
    const ProfileNotice notice =
        ProfileEditor(Profiles, panel)
            .save(QString::fromLatin1(ProfileStore::FileName), ProfilesFile, link,
                  [this](const QString &question) { return seams_.askYesNo(window_, question); });
    // Must come before linkListChanged: writePanel emits profilesChanged, and the window looks up
    // the selected profile when it handles the list. The other way round it would look among the
    // old profiles.
    writePanel(panel);
    showNotice(notice);
    // The layout and the connection kind follow the newly selected connection.
    emit linkListChanged(link);
}

// Works like saving but passes no question callback. The signal goes out whatever the notice says;
// the window switches its layout only if link.changed is set.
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
    // An empty first entry skips the repetition, and second stays empty. Both texts still go to
    // changeSettingsPassword, which decides what they mean.
    if (!first.isEmpty() &&
        !seams_.promptText(caption, QStringLiteral("Повторете новата парола:"), true, second))
        return;
    showNotice(ProfileEditor::changeSettingsPassword(SettingsPassword(), first, second));
}

// Runs in four steps: a pool thread measures, the main thread asks, a pool thread clears, the main
// thread reports. Each step starts the next one, so the handler itself returns at once.
void SettingsPanel::BclearCacheClick()
{
    // Measuring and removing files can take a while on a slow disk: both run off the window's
    // thread, which only hears the size (for the question) and then the outcome.
    BclearCache->setEnabled(false);
    // Keeps the button disabled if a fetch ends in the meantime; setFetchRunning checks this flag
    // as well as its own.
    clearingCache_ = true;
    const QString root = YearCache::defaultRoot();
    // The panel may be destroyed while a worker runs. The workers only pass this pointer on and
    // use their own copy of root; the pointer is tested on the main thread, where widgets live.
    QPointer<SettingsPanel> form(this);
    QThreadPool::globalInstance()->start([form, root] {
        const qint64 bytes = YearCache(root).totalBytes();
        // With qApp as context the function is queued to the main thread, where dialogs and
        // controls may be used.
        QMetaObject::invokeMethod(qApp, [form, root, bytes] {
            if (!form)
                return;
            // Rounds up to whole megabytes of 1048576 bytes: 0 bytes give 0, 1 byte gives 1, and
            // 1048577 bytes give 2. A small cache is thus not announced as 0 MB.
            const QString question = QStringLiteral("Да бъде ли изчистен кешът (%1 MB)?")
                                         .arg((bytes + (1 << 20) - 1) >> 20);
            if (!form->seams_.askYesNo(form->window_, question)) {
                // A refusal ends the run here, so the flag is taken back and the button depends on
                // the fetch alone.
                form->clearingCache_ = false;
                form->BclearCache->setEnabled(!form->fetchRunning_);
                return;
            }
            QThreadPool::globalInstance()->start([form, root] {
                // The result is false when something could not be removed; the error message then
                // says that the cache was not cleared completely.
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
