#pragma once

#include "profiles/ProfileStore.h"

#include <QString>
#include <QStringList>
#include <functional>

// What the settings panel's controls hold, as plain values.
struct ProfilePanel {
    QStringList connNames; // entries of cb_connName, one per line of Profiles
    int connIndex = -1;    // selected entry, -1 for none
    QString host, user, password, dir, fileSuffix;
    int linkType = -1; // 0 "Нова", 1 "Стара", -1 none
    bool passiveMode = false;
    bool socks5 = false;
    QString socks5Server;
    bool tls = false;                 // "TLS (FTPS)"
    QString fileLabel;                // the file name's caption
    bool browseButtonsEnabled = true; // "Запази", "Затвори", "+", "-"; false while adding
    bool visible = false;
};

// A message for the user; kind None when there is nothing to say.
struct ProfileNotice {
    enum Kind { None, Warning, Error, Information };
    Kind kind = None;
    QString text;
    explicit operator bool() const { return kind != None; }
};

// The connection list of the main window after Save or Close.
struct LinkList {
    bool changed = false;
    QStringList entries;
    int selected = -1;
};

// The decisions of the settings panel, on the panel's values and the Profiles list. Keeps the
// entries of the connection list and the profile lines at equal positions: a new connection's
// entry is the one entry without a line, and only until "Ok" stores it or the user leaves it.
class ProfileEditor {
public:
    static const QString LinkTypeNew;   // "Нова"
    static const QString &LinkTypeOld;  // "Стара"
    static const QString LabelSuffix;   // "Суфикс на файл"
    static const QString LabelFileName; // "Име на файл"

    ProfileEditor(QList<Profile> &profiles, ProfilePanel &panel)
        : profiles_(profiles), panel_(panel)
    {
    }

    // After the password prompt was confirmed; the panel shows when the password matched. A new
    // connection not yet stored is dropped; the first connection is selected and shown.
    void open(bool passwordMatched);
    // The user picked an entry of the connection list.
    void select(int index);
    // Fills the fields from the selected connection's line (nothing when none is selected).
    void fill();
    // The file name's caption follows the link type.
    void linkTypeChanged();
    // "+" with a name from the prompt: refuses an empty name, a name already listed and a name
    // the profile file cannot hold; otherwise lists it, clears the fields and starts adding.
    ProfileNotice add(const QString &name);
    // "Ok": stores the fields as the selected connection's line (a new connection's line is
    // appended). Refuses when no connection is selected or a field cannot be stored.
    ProfileNotice store();
    // "-": removes the selected connection and its line.
    void remove();
    // A yes/no question to the user; true for yes.
    using Ask = std::function<bool(const QString &question)>;

    // "Запази": writes the file; on success the panel hides, the main list is refilled and the
    // file counts as read whole. Refuses to replace a file that was not read (state Unreadable,
    // or Absent while a file now exists); asks before replacing one cut short by a NUL byte
    // (no: nothing happens). Fields edited but not stored with "Ok" are offered first: yes stores
    // them as "Ok" does (a refusal stops the save), no saves without them.
    ProfileNotice save(const QString &path, ProfileStore::FileState &file, LinkList &link,
                       const Ask &ask);
    // "Затвори": reads the file again; on success the panel hides, both lists are refilled and
    // the file's state is updated (a warning when a NUL byte cut it short).
    ProfileNotice close(const QString &path, ProfileStore::FileState &file, LinkList &link);

    // The question "Запази" asks when the fields differ from the selected connection's stored
    // line in what "Ok" would store; empty when there is nothing to ask.
    QString unstoredEditsQuestion() const;

    // The settings password's change from the two masked answers: refuses an empty password and
    // two answers that differ, else stores the new password.
    static ProfileNotice changeSettingsPassword(const class SettingsPassword &password,
                                                const QString &first, const QString &second);

    // The profile the fields make, as "Ok" stores it.
    Profile profileFromFields() const;
    // Why a field cannot be stored, or an empty text.
    QString fieldProblem() const;

private:
    bool adding() const { return !panel_.browseButtonsEnabled; }
    void dropUnstoredEntries();
    void clearFields();

    QList<Profile> &profiles_;
    ProfilePanel &panel_;
};
