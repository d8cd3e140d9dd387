#pragma once

// Files that belong to the program's user are readable by that user only.
//
// The program runs with the file-creation mask 077 (usePrivateFileModes, first
// thing at start-up), so whatever it creates without a mode of its own is 0600
// (a file) or 0700 (a folder), whatever mask it was started with: settings,
// logs and journals, the mail folder, report variants, work folders. What is
// written for somebody else (the database server's staging file, the shared
// folder of several workstations) gets the mode the user's own mask gives new
// files (giveUsersOwnMode). tightenTree makes private what an earlier version
// left readable by others.

#include <QString>
#include <QStringList>
#include <functional>

class QProcess;

#include <sys/types.h>

namespace kw::os {

// Sets the process's file-creation mask to 077 and keeps the one it replaces.
void usePrivateFileModes();
// The mask the process had before usePrivateFileModes (the current one when it
// was not called).
mode_t userFileCreationMask();

// Other programs the workstation starts (the trade program's hand-overs, the
// programs of scripts and settings, documents' viewers) create their files as
// the user's own mask says, as they would when started by the user: the child
// gets userFileCreationMask() back. ChildSetUp runs in the child as well.
void startWithUsersMask(QProcess &Process, const std::function<void()> &ChildSetUp = {});
// The same for a program that goes on by itself (QProcess::startDetached
// takes no child set-up: the process's mask is the user's for that moment).
bool startDetachedWithUsersMask(QProcess &Process, qint64 *Pid = nullptr);

// Gives a file the mode 0600 (a folder 0700); a link is refused, not followed.
// False with the reason in Error when that fails.
bool makePrivate(const QString &Path, QString *Error = nullptr);
// Gives a file (a folder) the mode the user's own mask gives new ones: 0666
// (0777) less userFileCreationMask(). A link is refused, not followed.
bool giveUsersOwnMode(const QString &Path, QString *Error = nullptr);
// Creates a folder with its missing parents for files meant for others: the
// folders it creates get the user's own mode (0777 less the user's mask).
// False when the folder cannot be made.
bool makeSharedFolder(const QString &Path);
struct TightenOptions
{
    // The root folder itself becomes 0700 (not when it is a folder others use too).
    bool IncludeRoot = true;
    // Files that somebody may execute keep their mode (a program folder).
    bool SkipExecutables = false;
    // Files and folders (full names) that keep their mode, such as a database
    // shared with the database server's group.
    std::function<bool(const QString &Path)> Keep;
};

struct TightenReport
{
    // The files and folders whose group and other rights were taken away.
    QStringList Changed;
    // "<name>: <reason>" for each one that could not be changed.
    QStringList Failed;
};

// Takes the group and other rights away from the files and folders under Root
// that belong to this user. Links are neither followed nor changed; a folder
// of another owner is not entered.
TightenReport tightenTree(const QString &Root, const TightenOptions &Options = {});
// The same for the regular files directly in Folder whose whole name matches
// the regular expression NamePattern (the folder itself keeps its mode).
TightenReport tightenFiles(const QString &Folder, const QString &NamePattern);

}  // namespace kw::os
