#pragma once

// Starting programs and opening documents, with or without waiting.
//
// A program (an executable file, or a name found on PATH) is started
// directly with its parameters split into an argument list (double quotes
// group words, """ stands for a quote); nothing in the parameters is
// interpreted by a shell. Anything else (a document, a folder, a URL) is
// opened with xdg-open. Window states are accepted for compatibility; the
// desktop decides how windows appear.
//
// Whether the desktop has a program for a document is known only when
// xdg-open ends, which may be long after the call (it may wait for the
// program it started). ShellRun therefore returns at once and watches
// xdg-open: when it fails ("no method available" and the like), the failure
// is said in an error window with the reason in Russian and xdg-open's own
// last line as the detail. In an unattended run (see execModal) that window
// is not shown but goes to the log and counts as an error of the run, and
// ShellRun waits for xdg-open's verdict (up to a minute, since it may keep
// running with the program it started) and returns the failure's code.

#include <QString>

enum TExecState { esNormal, esMinimized, esMaximized, esHidden };

struct CommandLineREC
{
    QString FileName;
    QString Params;
};

// Starts FileName and returns at once: a value above 32 on success, else an
// error code (2: file not found, 5: access denied, 31: nothing can open it).
// A document handed to xdg-open counts as a success here (unless the run is
// unattended and xdg-open failed meanwhile); a later failure of xdg-open is
// reported as said above.
// A document file that was not opened has the office lock file its program
// left beside it during the attempt (".~lock.<name>#") removed.
int ShellRun(const QString &FileName, const QString &Params, const QString &Directory = QString(),
             TExecState State = esNormal);
// The reason behind an error code of ShellRun, in Russian ("" for a success).
QString ShellRunErrorText(int Code);
// Starts FileName and waits for it while the event loop keeps running;
// returns the process's exit code (128 + the signal when it was killed), or
// an error code of ShellRun (1 when there is none) when it could not start.
// A wait cut short by the application quitting returns 259.
// Started (when given) tells whether the program ran at all, since its exit
// code may equal an error code.
int ShellRunAndWait(const QString &FileName, const QString &Params, const QString &Directory = QString(),
                    TExecState State = esNormal, bool *Started = nullptr);

// Starts a program (an executable file, or a name found on PATH; never a
// document) with its parameters and returns its process id, 0 when it cannot
// be started.
qint64 ShellStartProgram(const QString &FileName, const QString &Params = QString(),
                         const QString &Directory = QString());
// The documents handed to xdg-open whose outcome is not known yet.
int PendingShellOpens();

// Whether the process still runs (a finished process that nobody has reaped
// counts as ended).
bool ProcessRunning(qint64 Pid);

// Splits a command line into the program or document and the rest: a name
// in double quotes or apostrophes may hold blanks; otherwise the first blank
// ends it.
void SplitCommandLine(const QString &CommandLine, CommandLineREC &Rec);

// ShellRun / ShellRunAndWait of the split line, in the folder of the file.
quint32 FileExecute(const QString &CommandLine, TExecState InitialState = esNormal);
// Started (when given) tells whether the program ran at all.
quint32 FileExecuteWait(const QString &CommandLine, TExecState InitialState = esNormal, bool *Started = nullptr);
