#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

// A fresh temporary folder made the working folder (where the program looks for its profile file
// and writes its year files) for as long as the object lives. Going, it restores the former
// working folder and removes the folder with everything in it. Check isValid() before use:
//     work_ = std::make_unique<ScratchFolder>();
//     QVERIFY(work_->isValid());
class ScratchFolder {
public:
    ScratchFolder()
        : previous_(QDir::currentPath()), entered_(dir_.isValid() && QDir::setCurrent(dir_.path()))
    {
    }
    ~ScratchFolder() { QDir::setCurrent(previous_); }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    // The folder was made and is the working folder.
    bool isValid() const { return entered_; }
    QString path() const { return dir_.path(); }
    QString filePath(const QString &name) const { return dir_.filePath(name); }
    // Removes the folder now, while it is still the working folder (to test a vanished folder).
    bool remove() { return dir_.remove(); }

private:
    QString previous_;
    QTemporaryDir dir_;
    bool entered_;
};
