// The settings panel's controls read into and written from a ProfilePanel (ProfileEditor
// decides on that), the notices, and the profiles read at start-up.
#include "ui/settings/SettingsPanel.h"
#include "ui/shell/UiSeams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// Takes a copy of everything the editor may look at, changing nothing. An index of -1 means that
// no connection or no kind is selected.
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
    // BsetAdd stands for the four buttons that writePanel switches together, so this value
    // survives a round of reading and writing.
    panel.browseButtonsEnabled = BsetAdd->isEnabled();
    // isHidden() tells whether the panel itself was hidden. isVisible() would also be false while
    // the window is not on screen, and writePanel would then close an open panel.
    panel.visible = !isHidden();
    return panel;
}

void SettingsPanel::writePanel(const ProfilePanel &panel)
{
    QStringList names;
    for (int i = 0; i < cb_connName->count(); ++i)
        names.append(cb_connName->itemText(i));
    // The list is rebuilt only when the names differ. Clearing it loses the selection, so the
    // index is set afterwards in either case.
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
    // The panel shares the window with sibling widgets that may cover it; raising puts it on top.
    if (panel.visible)
        raise();
    // Open uses the profiles as they stand, edits not yet saved included.
    emit profilesChanged(Profiles);
}

// An empty notice shows nothing, so callers pass on the editor's answer unchecked. A kind other
// than Error or Information appears as a warning.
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

// Fills the list of connections directly instead of through writePanel, so the panel stays hidden.
// A failed read leaves Profiles empty, and the start goes on after the message.
bool SettingsPanel::loadAtStart()
{
    Profiles.clear();
    // Without a profile file the warning offers to open the settings panel (behind its password)
    // once start-up is done.
    bool offerAccepted = false;
    if (QFile::exists(QLatin1String(ProfileStore::FileName))) {
        const Result<ProfileStore::Loaded> loaded =
            ProfileStore::load(QLatin1String(ProfileStore::FileName));
        // Recorded for a failed read as well, because saving later depends on what is known of the
        // file.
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
    // The first name added became the selection; -1 takes it back, so no connection is chosen
    // until the user or the editor does so.
    cb_connName->setCurrentIndex(-1);
    emit profilesChanged(Profiles);
    return offerAccepted;
}

void SettingsPanel::setFetchRunning(bool running)
{
    fetchRunning_ = running;
    // Both conditions count: when a fetch ends during a clearing, running is false but
    // clearingCache_ still holds the button disabled.
    BclearCache->setEnabled(!running && !clearingCache_);
}
