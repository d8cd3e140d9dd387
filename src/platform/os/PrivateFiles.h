#pragma once

// Files that belong to the program's user are readable by that user only.
//
// The program runs with the file-creation mask 077 (usePrivateFileModes, first
// thing at start-up), so whatever it creates without a mode of its own is 0600
// (a file) or 0700 (a folder), whatever mask it was started with: settings,
// logs and journals, the mail folder, report variants, work folders. What is
// written for somebody else (the database server's staging file, the shared
// folder of several workstations) is made as the user's own tools would make it
// (createFileForOthers, makeSharedFolder). tightenTree makes private what an
// earlier version left readable by others. openForWriting opens a log or an
// output file without following another user's link, and never into a FIFO or
// another special file nor into another user's file left in a folder everybody
// may write to.

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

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
// Creates the file Path anew for another account to read, as the user's own
// tools would: with the user's own mask (0666 less userFileCreationMask()), or,
// in a folder with a default ACL, with the rights that ACL gives (the kernel
// does not use the mask there, and a later chmod would narrow the ACL's mask).
// A file or link of that name is removed first; a link is never followed.
// Returns the descriptor, open for writing; -1 with the reason in Error.
int createFileForOthers(const QString &Path, QString *Error = nullptr);
// Creates a folder with its missing parents for files meant for others: the
// folders it creates are made as the user's own tools would make them (0777
// less the user's mask, or what the parent's default ACL gives).
// False when the folder cannot be made.
bool makeSharedFolder(const QString &Path);

// Opens Path for writing (Flags: O_WRONLY or O_RDWR with O_CREAT, O_APPEND,
// O_TRUNC as wanted; Mode for a new file) without following a symbolic link
// that belongs to another user: the name itself and every folder on the way may
// be a link only when it is this user's or root's (a link in a folder others
// may write to is anybody's trap). Refused as well, before anything is cut or
// written: a file with a second name (a hard link); what is not a regular file
// (a FIFO, a socket, a device: the open never waits for a FIFO's reader), but
// the null device (/dev/null, /dev/zero, /dev/full), terminals and serial
// ports, and the process's own descriptors (/dev/stdout, /dev/stderr,
// /proc/self/fd/N), which are only ever named on purpose; a file of another
// user (not this one's, not root's, not the folder owner's) in a folder
// everybody may write to (the write right for others, as /tmp has), where
// anybody may have made the name first. Returns the descriptor (close-on-exec,
// blocking); -1 with the reason in Error, which names the link or file and its
// owner (errno is then EACCES; a failed system call leaves its own).
int openForWriting(const QString &Path, int Flags, mode_t Mode, QString *Error = nullptr);
// Whether a file written beside Path and renamed onto it (or made there anew)
// stays off another user's link: every link on the way, and the name itself when
// it is a link that would be resolved to find the file, is this user's or root's.
// What stands at the name must be a regular file that openForWriting would take
// (a special file, the null device among them, would be replaced by a file, and
// another user's file would give its modes to the new one). A name or folder
// that does not exist yet passes (making it is safe or fails by itself). False
// with the reason in Error, as openForWriting gives it.
bool mayReplace(const QString &Path, QString *Error = nullptr);

// Who besides the folder's owner and the accounts Trusted (this user and root
// always count among them) may add, rename or remove entries in the folder
// Path, by its mode or its ACL: each as "все пользователи", "группа <name>
// (<members>)" or "пользователь <name>". A group counts only with a member
// outside the trusted ones (a user's own group does not). Sticky tells whether
// the folder keeps each user's entries to that user (the sticky bit). Error is
// set when the folder cannot be looked at.
struct FolderWriters
{
    bool Sticky = false;
    QStringList Others;
    QString Error;
};
FolderWriters folderWriters(const QString &Path, const std::vector<uid_t> &Trusted = {});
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
