#pragma once

#include "profiles/Profile.h"
#include "profiles/ProfileEditor.h"
#include "profiles/ProfileStore.h"
#include "ui/shell/FloatingPanel.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class UiSeams;

// The settings panel behind its password: the profile editor (ProfileEditor decides, the panel
// reads and writes its controls), the password change and the clearing of the cache. Holds the
// profiles; tells the window when they or the list of connections change.
class SettingsPanel : public FloatingPanel {
    Q_OBJECT
public:
    SettingsPanel(UiSeams &seams, QWidget *window);

    // The settings button of the top row, which the window lays out.
    QToolButton *openButton() const { return ImageSet; }

    // Reads the profile file at start-up (or offers to open the panel when there is none);
    // true when the user accepted that offer.
    bool loadAtStart();
    const QList<Profile> &profiles() const { return Profiles; }
    // While a fetch runs the cache cannot be cleared.
    void setFetchRunning(bool running);

    void ImageSetClick();
    void cb_connNameSelect();
    void cb_linkTypeChange();
    void BsetAddClick();
    void BsetOkClick();
    void BsetDelClick();
    void BsetSaveClick();
    void BsetCloseClick();
    void BsetPasswordClick();
    void BclearCacheClick();

signals:
    // The profiles changed (also by edits not yet saved: Open uses them as they stand).
    void profilesChanged(const QList<Profile> &profiles);
    // The list of connections is to be rewritten; the connection kind may have changed.
    void linkListChanged(const LinkList &link);

private:
    void createControls();
    ProfilePanel readPanel() const;
    void writePanel(const ProfilePanel &panel);
    void showNotice(const ProfileNotice &notice);

    UiSeams &seams_;
    QWidget *window_;
    // Profiles, one per connection, in file order; ProfilesFile: how much of the file they hold
    // ("Запази" never replaces what they lack).
    QList<Profile> Profiles;
    ProfileStore::FileState ProfilesFile;
    bool fetchRunning_ = false;
    bool clearingCache_ = false;

    QToolButton *ImageSet;
    QGroupBox *GBftp;
    QComboBox *cb_connName;
    QPushButton *BsetAdd;
    QPushButton *BsetDel;
    QComboBox *cb_linkType;
    QLineEdit *EfileSuffix;
    QLabel *fileNameLabel_;
    QLineEdit *EftpHost;
    QLineEdit *EftpUser;
    QLineEdit *EftpPass;
    QLineEdit *EftpDir;
    QCheckBox *ChBftpPassMode;
    QCheckBox *ChBsocks5;
    QCheckBox *ChBtls;
    QLineEdit *edt_Socks5;
    QPushButton *BsetOk;
    QPushButton *BsetSave;
    QPushButton *BsetClose;
    QPushButton *BsetPassword;
    QPushButton *BclearCache;
};
