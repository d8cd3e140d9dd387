#pragma once

// The two ways the program writes a file named by somebody (a setting, a
// script, a command line, a dialog), both off another user's link:
//
// TWriteFile writes the file in place (a table, an export, a log opened for
// appending): opening it for writing goes through kw::os::openForWriting, so
// the name and every folder on the way may be a link only when it is this
// user's or root's, and a file with a second name, a FIFO or other special
// file, or another user's file in a folder everybody may write to is refused.
// The file is then written through the descriptor that walk opened (the name
// is not looked up again); fileName() keeps the name. Opening for reading only
// is QFile's own.
//
// TSaveFile replaces the file whole (QSaveFile: a new file beside it, renamed
// onto the name at commit). QSaveFile resolves a link at the name and replaces
// the file it points at, and gives the new file the old one's modes; TSaveFile
// first makes sure that no link on the way or at the name is another user's
// and that what it replaces is a regular file it could write in place
// (kw::os::mayReplace), before and after the temporary file is made.
//
// A refusal leaves the object closed (TSaveFile: cancelled) with the reason,
// in Russian with the link and its owner, as errorString().

#include <QFile>
#include <QSaveFile>

class TWriteFile : public QFile
{
public:
    using QFile::QFile;
    using QFile::open;
    bool open(OpenMode mode) override;
    // Mode gives the new file's rights (the process's mask applies as well).
    bool open(OpenMode mode, Permissions permissions);
    QString fileName() const override;
    void close() override;

private:
    bool openChecked(OpenMode mode, mode_t newMode);

    // The name while QFile holds the descriptor the walk opened (QFile then
    // knows the file by its descriptor only).
    QString FName;
    bool FByDescriptor = false;
};

class TSaveFile : public QSaveFile
{
public:
    using QSaveFile::QSaveFile;
    bool open(OpenMode mode) override;
};
