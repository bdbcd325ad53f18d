// TForm1 handlers of the settings panel: controls in, ProfileEditor decides, controls out.
#include "app/UiSeams.h"
#include "app/Unit1.h"
#include "profiles/ProfileEditor.h"
#include "profiles/ProfileStore.h"
#include "profiles/SettingsPassword.h"
#include "retrieval/YearCache.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QToolButton>

namespace {

const QString SettingsCaption = QStringLiteral("Парола за настройките");

// The settings icon: a cardboard box with a wrench across it, drawn here rather than shipped.
QIcon settingsIcon()
{
    // A new pixmap has undefined content, so it is made transparent before painting; otherwise
    // stray pixels could show around the box.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The box: front face, lid and its seam.
    const QColor cardboard(0xC8, 0x96, 0x5A);
    const QColor edge(0x6E, 0x4A, 0x22);
    p.setPen(QPen(edge, 1.2));
    p.setBrush(cardboard);
    p.drawRect(QRectF(3.5, 12.5, 22, 16));
    QPainterPath lid;
    lid.moveTo(3.5, 12.5);
    lid.lineTo(9.5, 6.5);
    lid.lineTo(31.0, 6.5);
    lid.lineTo(25.5, 12.5);
    lid.closeSubpath();
    p.setBrush(cardboard.lighter(115));
    p.drawPath(lid);
    QPainterPath side;
    side.moveTo(25.5, 12.5);
    side.lineTo(31.0, 6.5);
    side.lineTo(31.0, 22.5);
    side.lineTo(25.5, 28.5);
    side.closeSubpath();
    p.setBrush(cardboard.darker(115));
    p.drawPath(side);
    // The seam runs down the middle of the front face: the face spans x 3.5 to 25.5, and its
    // centre is 14.5.
    p.drawLine(QPointF(14.5, 12.5), QPointF(14.5, 28.5));

    // The wrench: a handle with an open jaw at its upper end, diagonally over the box.
    p.translate(16, 18);
    // With the origin moved to (16, 18), a turn of -45 degrees is counter-clockwise on screen.
    // What is drawn upwards below, at negative y, therefore ends up towards the upper left.
    p.rotate(-45);
    const QColor steel(0x8A, 0x94, 0x9E);
    p.setPen(QPen(QColor(0x3C, 0x42, 0x48), 1.0));
    p.setBrush(steel);
    p.drawRoundedRect(QRectF(-2.2, -3, 4.4, 17), 1.8, 1.8);
    QPainterPath head;
    head.addEllipse(QPointF(0, -6), 5.5, 5.5);
    QPainterPath jaw;
    // The slot reaches from y -13, above the head's top at -11.5, down to -5.5, just past its
    // centre at -6. Subtracting it leaves the jaw open at the top only.
    jaw.addRect(QRectF(-2.0, -13, 4.0, 7.5));
    p.drawPath(head.subtracted(jaw));
    // Painting has to end before the pixmap is copied into the icon, and the painter would
    // otherwise stay active until the function returns.
    p.end();
    return QIcon(pixmap);
}

// The parent owns the label; the pointer is returned so that the caller can tie it to its control
// with setBuddy.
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
    // In a dialog, Enter pressed in an edit field can click an auto-default button. With this off,
    // Enter typed in a field does not set off one of the panel's actions.
    button->setAutoDefault(false);
    return button;
}

// Takes a snapshot of the controls for ProfileEditor to work on. Each handler reads it, lets the
// editor change it and hands it to writePanel, so the editor itself touches no widget. Whatever is
// missing here would be lost or reset on the way back.
ProfilePanel readPanel(const TForm1 &f)
{
    ProfilePanel panel;
    for (int i = 0; i < f.cb_connName->count(); ++i)
        panel.connNames.append(f.cb_connName->itemText(i));
    panel.connIndex = f.cb_connName->currentIndex();
    panel.host = f.EftpHost->text();
    panel.user = f.EftpUser->text();
    panel.password = f.EftpPass->text();
    panel.dir = f.EftpDir->text();
    panel.fileSuffix = f.EfileSuffix->text();
    // The index itself carries the meaning: 0 is a new connection, 1 an old one, -1 none chosen.
    panel.linkType = f.cb_linkType->currentIndex();
    panel.passiveMode = f.ChBftpPassMode->isChecked();
    panel.socks5 = f.ChBsocks5->isChecked();
    panel.socks5Server = f.edt_Socks5->text();
    panel.tls = f.ChBtls->isChecked();
    panel.fileLabel = f.Label6->text();
    // One button speaks for four, because writePanel switches Save, Cancel, Add and Del together.
    panel.browseButtonsEnabled = f.BsetAdd->isEnabled();
    // isHidden asks about the panel's own state, while isVisible would also be false whenever the
    // window around it is not shown, and writePanel would then close an open panel.
    panel.visible = !f.PanelSetings->isHidden();
    return panel;
}

// Puts the editor's result back into the controls. The combo boxes report through activated, which
// fires only on a choice by the user, so setting their indexes here does not call the handlers
// again.
void writePanel(TForm1 &f, const ProfilePanel &panel)
{
    QStringList names;
    for (int i = 0; i < f.cb_connName->count(); ++i)
        names.append(f.cb_connName->itemText(i));
    // The list is rebuilt only when the names differ, for instance after adding or deleting a
    // connection; a plain selection change leaves its items alone.
    if (names != panel.connNames) {
        f.cb_connName->clear();
        f.cb_connName->addItems(panel.connNames);
    }
    // This has to follow the refill, since clear and addItems change the current index themselves.
    // An index of -1 shows no connection as selected.
    f.cb_connName->setCurrentIndex(panel.connIndex);
    f.EftpHost->setText(panel.host);
    f.EftpUser->setText(panel.user);
    f.EftpPass->setText(panel.password);
    f.EftpDir->setText(panel.dir);
    f.EfileSuffix->setText(panel.fileSuffix);
    f.cb_linkType->setCurrentIndex(panel.linkType);
    f.ChBftpPassMode->setChecked(panel.passiveMode);
    f.ChBsocks5->setChecked(panel.socks5);
    f.edt_Socks5->setText(panel.socks5Server);
    f.ChBtls->setChecked(panel.tls);
    f.Label6->setText(panel.fileLabel);
    for (QPushButton *button : {f.BsetSave, f.BsetCancel, f.BsetAdd, f.BsetDel})
        button->setEnabled(panel.browseButtonsEnabled);
    f.PanelSetings->setVisible(panel.visible);
    if (panel.visible)
        f.PanelSetings->raise();
}

// An empty notice means there is nothing to tell, so callers pass on the editor's answer without
// testing it. A kind other than Error or Information is shown as a warning.
void showNotice(TForm1 &f, const ProfileNotice &notice)
{
    if (!notice)
        return;
    MessageKind kind = MessageKind::Warning;
    if (notice.kind == ProfileNotice::Error)
        kind = MessageKind::Error;
    else if (notice.kind == ProfileNotice::Information)
        kind = MessageKind::Information;
    f.seams().ShowMessage(&f, kind, notice.text);
}

// Refills the connection list outside the panel after a successful save or close. When the editor
// refused or failed, changed is not set, and the list keeps its entries and its selection.
void writeLinkList(TForm1 &f, const LinkList &link)
{
    if (!link.changed)
        return;
    f.cb_link->clear();
    f.cb_link->addItems(link.entries);
    f.cb_link->setCurrentIndex(link.selected);
}

} // namespace

// Builds the panel's controls and connects them. PanelSetings and ImageSet must exist already, and
// this has to run before any handler below, since readPanel and writePanel use the controls
// without checking the pointers. The widgets belong to their parents, so nothing here needs
// deleting.
void TForm1::setupProfiles()
{
    ImageSet->setIcon(settingsIcon());

    QWidget *panel = PanelSetings;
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
    // A screen reader would otherwise have only the plus sign to announce.
    BsetAdd->setAccessibleName(QStringLiteral("Добавяне на връзка"));
    BsetDel = panelButton(panel, "BsetDel", QStringLiteral("-"), QRect(421, 20, 22, 22));
    BsetDel->setFont(bold);
    BsetDel->setAccessibleName(QStringLiteral("Изтриване на връзка"));

    cb_linkType = panelCombo(panel, "cb_linkType", 264, 62, 130);
    // The order is binding: ProfileEditor takes index 0 as the new type and 1 as the old one, both
    // when filling the fields and when storing them.
    cb_linkType->addItems({ProfileEditor::LinkTypeNew, ProfileEditor::LinkTypeOld});
    // Adding items to an empty combo box selects the first one; this takes that back, so no type
    // appears chosen before a connection is loaded.
    cb_linkType->setCurrentIndex(-1);
    panelLabel(panel, QStringLiteral("Тип на връзката"), 264, 47)->setBuddy(cb_linkType);

    Label6 = panelLabel(panel, ProfileEditor::LabelFileName, 264, 89, 179);
    Label6->setObjectName(QStringLiteral("Label6"));
    EfileSuffix = panelEdit(panel, "EfileSuffix", 264, 104, 179);
    Label6->setBuddy(EfileSuffix);

    BsetPassword = panelButton(panel, "BsetPassword", QStringLiteral("Смяна на паролата"),
                               QRect(264, 133, 104, 24));
    BclearCache =
        panelButton(panel, "BclearCache", QStringLiteral("Изчисти кеша"), QRect(371, 133, 72, 24));
    BsetAdd2 = panelButton(panel, "BsetAdd2", QStringLiteral("Ok"), QRect(264, 163, 57, 24));
    BsetSave = panelButton(panel, "BsetSave", QStringLiteral("Запази"), QRect(325, 163, 57, 24));
    BsetCancel =
        panelButton(panel, "BsetCancel", QStringLiteral("Затвори"), QRect(386, 163, 57, 24));

    const QList<QWidget *> tabOrder = {
        EftpHost,    EftpUser,   EftpPass,    EftpDir,     ChBftpPassMode, ChBtls,
        ChBsocks5,   edt_Socks5, EfileSuffix, BsetAdd2,    BsetSave,       BsetCancel,
        cb_connName, BsetAdd,    BsetDel,     cb_linkType, BsetPassword,   BclearCache};
    // Each call links a control to the one before it, so the loop starts at 1 and the 18 entries
    // give 17 links, made in sequence from the first control to the last.
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // The handlers are tied to activated rather than currentIndexChanged, which writePanel would
    // also trigger.
    connect(cb_connName, &QComboBox::activated, this, [this] { cb_connNameSelect(); });
    connect(cb_linkType, &QComboBox::activated, this, [this] { cb_linkTypeChange(); });
    connect(BsetAdd, &QPushButton::clicked, this, [this] { BsetAddClick(); });
    connect(BsetAdd2, &QPushButton::clicked, this, [this] { BsetAdd2Click(); });
    connect(BsetDel, &QPushButton::clicked, this, [this] { BsetDelClick(); });
    connect(BsetSave, &QPushButton::clicked, this, [this] { BsetSaveClick(); });
    connect(BsetCancel, &QPushButton::clicked, this, [this] { BsetCancelClick(); });
    connect(BsetPassword, &QPushButton::clicked, this, [this] { BsetPasswordClick(); });
    connect(BclearCache, &QPushButton::clicked, this, [this] { BclearCacheClick(); });
}

// Asks for the settings password and opens the panel if it matches. Cancelling the prompt changes
// nothing.
void TForm1::ImageSetClick()
{
    QString password;
    if (!seams().promptText(SettingsCaption, QStringLiteral("Въведи парола:"), true, password))
        return;
    const SettingsPassword::Check check = SettingsPassword().check(password);
    ProfilePanel panel = readPanel(*this);
    // The editor runs even when the password is wrong: it drops a connection not yet accepted with
    // Ok, selects the first one and reloads its fields. Only a match makes the panel visible.
    ProfileEditor(Profiles, panel).open(check.matched);
    writePanel(*this, panel);
    if (!check.locked.isEmpty())
        seams().ShowMessage(this, MessageKind::Error, check.locked);
}

// The combo box already shows the new choice when this runs, so connIndex is the target of the
// selection. With two stored connections and a new one at index 2, picking index 0 removes the new
// entry and loads the first connection.
void TForm1::cb_connNameSelect()
{
    ProfilePanel panel = readPanel(*this);
    ProfileEditor(Profiles, panel).select(panel.connIndex);
    writePanel(*this, panel);
}

// Changes only the caption of the file field to suit the chosen type; the stored profile keeps its
// type until Ok.
void TForm1::cb_linkTypeChange()
{
    ProfilePanel panel = readPanel(*this);
    ProfileEditor(Profiles, panel).linkTypeChanged();
    writePanel(*this, panel);
}

// Starts a new connection: its name goes to the end of the list, the fields are cleared and the
// four browse buttons are disabled. It gets a profile only in BsetAdd2Click. An empty name is
// ignored without a message.
void TForm1::BsetAddClick()
{
    QString name;
    if (!seams().promptText(QStringLiteral("Добавяне на връзка"),
                            QStringLiteral("Напишете името на връзката в полето"), false, name))
        return;
    ProfilePanel panel = readPanel(*this);
    const ProfileNotice notice = ProfileEditor(Profiles, panel).add(name);
    // The controls are updated before the notice, so the panel already shows the result while the
    // message is open.
    writePanel(*this, panel);
    showNotice(*this, notice);
}

// Takes the fields into Profiles, in memory only; the file is written by BsetSaveClick. If a field
// is refused, the list stays as it was and the notice names the field.
void TForm1::BsetAdd2Click()
{
    ProfilePanel panel = readPanel(*this);
    const ProfileNotice notice = ProfileEditor(Profiles, panel).store();
    writePanel(*this, panel);
    showNotice(*this, notice);
}

// Removes the selected connection from memory, not from the file. The selection moves to the entry
// above, so deleting index 2 selects 1, and deleting index 0 leaves none selected.
void TForm1::BsetDelClick()
{
    ProfilePanel panel = readPanel(*this);
    ProfileEditor(Profiles, panel).remove();
    writePanel(*this, panel);
    cb_connName->setFocus();
}

// Writes the connections to the file. The editor may first ask, through the callback, whether to
// overwrite a file read only in part and whether to accept edits not confirmed with Ok. On success
// the panel closes; on a refusal or error it stays open with the user's entries.
void TForm1::BsetSaveClick()
{
    ProfilePanel panel = readPanel(*this);
    LinkList link;
    const ProfileNotice notice =
        ProfileEditor(Profiles, panel)
            .save(QString::fromLatin1(ProfileStore::FileName), ProfilesFile, link,
                  [this](const QString &question) { return seams().askYesNo(this, question); });
    writePanel(*this, panel);
    writeLinkList(*this, link);
    showNotice(*this, notice);
    // The layout and the connection kind follow the newly selected connection.
    if (link.changed)
        cb_linkSelect();
}

// Closes the panel by reading the file again, which discards changes made since the last save. If
// the file cannot be read, the list in memory is kept and the panel stays open with the error.
void TForm1::BsetCancelClick()
{
    ProfilePanel panel = readPanel(*this);
    LinkList link;
    const ProfileNotice notice =
        ProfileEditor(Profiles, panel)
            .close(QString::fromLatin1(ProfileStore::FileName), ProfilesFile, link);
    writePanel(*this, panel);
    writeLinkList(*this, link);
    showNotice(*this, notice);
    if (link.changed)
        cb_linkSelect();
}

// Asks for the new password twice and leaves the comparison and the storing to the editor.
// Cancelling either prompt keeps the old password.
void TForm1::BsetPasswordClick()
{
    const QString caption = QStringLiteral("Смяна на паролата за настройките");
    QString first;
    if (!seams().promptText(caption, QStringLiteral("Нова парола:"), true, first))
        return;
    QString second;
    // An empty first entry skips the repeat prompt, because changeSettingsPassword rejects it
    // anyway and its warning is shown at once.
    if (!first.isEmpty() &&
        !seams().promptText(caption, QStringLiteral("Повторете новата парола:"), true, second))
        return;
    showNotice(*this, ProfileEditor::changeSettingsPassword(SettingsPassword(), first, second));
}

void TForm1::BclearCacheClick()
{
    // Measuring and removing files can take a while on a slow disk: both run off the window's
    // thread, which only hears the size (for the question) and then the outcome.
    BclearCache->setEnabled(false);
    // The flag stays set from the click until the user declines or the outcome arrives, across all
    // the steps below.
    clearingCache_ = true;
    const QString root = YearCache::defaultRoot();
    // The window may be destroyed while a job is running. The jobs only pass this pointer along;
    // it is tested and used back on the application's thread, where it is null once the form is
    // gone.
    QPointer<TForm1> form(this);
    QThreadPool::globalInstance()->start([form, root] {
        const qint64 bytes = YearCache(root).totalBytes();
        // With qApp as the context, the call is queued to the application's thread, where widgets
        // may be used, and does not depend on the form still existing.
        QMetaObject::invokeMethod(qApp, [form, root, bytes] {
            if (!form)
                return;
            // The size is rounded up to whole megabytes of 1048576 bytes: 0 bytes give 0, a single
            // byte gives 1 and 1048577 bytes give 2.
            const QString question = QStringLiteral("Да бъде ли изчистен кешът (%1 MB)?")
                                         .arg((bytes + (1 << 20) - 1) >> 20);
            if (!form->seams().askYesNo(form, question)) {
                form->clearingCache_ = false;
                // After a refusal the button comes back only if no fetch is running.
                form->BclearCache->setEnabled(!form->fetchRunning());
                return;
            }
            QThreadPool::globalInstance()->start([form, root] {
                const bool cleared = YearCache(root).clear();
                QMetaObject::invokeMethod(qApp, [form, cleared] {
                    if (!form)
                        return;
                    // The flag and the button are restored before the message, so they do not wait
                    // for the user to close it.
                    form->clearingCache_ = false;
                    // A fetch started meanwhile keeps it disabled until it ends.
                    form->BclearCache->setEnabled(!form->fetchRunning());
                    form->seams().ShowMessage(
                        form, cleared ? MessageKind::Information : MessageKind::Error,
                        cleared ? QStringLiteral("Кешът е изчистен.")
                                : QStringLiteral("Кешът не може да бъде изчистен изцяло."));
                });
            });
        });
    });
}
