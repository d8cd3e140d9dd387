#pragma once

// The folder exchange with the trade program, one routine per document kind.
//
// Incoming kinds (price lists, the wholesaler's invoices and refusals, defect
// lists) hand the files that are new in their exchange folder to the kind's
// command; outgoing kinds (requests, the wholesaler's defect lists, retail
// invoices and refusals) hand it record ids or only the folder. A command is a
// command line, a Windows Script or an engine script (the kind's settings in
// section "integration" of the program settings).
//
// Every routine runs on the main thread, shows no window and raises nothing to
// its caller: a failure becomes an error notification row with the kind's
// prefix. A routine called while another long operation runs queues its
// method (clSync...) on the deferred-call queue and returns; at most one
// queued run per kind waits there.

#include "app/ExchangeTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

enum TTradeExchangeKindId {
    tekPrice,
    tekInvoiceWHS,
    tekRefusalWHS,
    tekExtDefect,
    tekDefectRTL,
    tekPreq,
    tekDefectWHS,
    tekInvoiceRTL,
    tekRefusalRTL,
    TradeExchangeKindCount
};

class TMyIniFile;

// One kind of the exchange: what drives the common frame.
struct TTradeExchangeKind
{
    const char *Routine;       // "DoSyncPrice"
    const char *QueuedMethod;  // "clSyncPrice": the key of its queued run
    TSubscriberTypes Edition;  // the edition the kind belongs to
    bool GateOnCommand;        // returns at once while the Command setting is 0
    bool Incoming;             // scans its folder for new files
    bool WithID;               // takes a record id (0 = all)
    int (TMyIniFile::*Command)() const;
    QString (TMyIniFile::*Path)() const;
    QString (TMyIniFile::*FileName)() const;
    bool (TMyIniFile::*CheckExists)() const;
    const char *ListFile;          // hand-over list in the settings folder (incoming kinds)
    const char *EmptyFolderError;  // raised for an empty folder setting (nullptr: none)
    const char *Prefix;            // of the notification text
};

const TTradeExchangeKind &TradeExchangeKind(TTradeExchangeKindId Kind);

// The routines. Each defers itself while a long operation runs.
void DoSyncPrice();
void DoSyncInvoiceWHS();
void DoSyncRefusalWHS();
void DoSyncExtDefect();
void DoSyncDefectRTL();
void DoSyncRefusalRTL();
void DoSyncDefectWHS();
// ID 0: every record not taken by the trade program yet.
void DoSyncPreq(qint64 ID);
void DoSyncInvoiceRTL(qint64 ID);

// The queued methods: what the deferred-call queue and other parts run.
void clSyncPrice();
void clSyncInvoiceWHS();
void clSyncRefusalWHS();
void clSyncExtDefect();
void clSyncDefectRTL();
void clSyncRefusalRTL();
void clSyncDefectWHS();
void clSyncPreq();        // for all requests
void clSyncInvoiceRTL();  // for all invoices

// Runs a kind. With MayDefer false the caller already serialises the run (the
// folder watchers of the data module hold the active-operation guard while
// they call), so the run never queues itself for that reason.
void RunTradeExchange(TTradeExchangeKindId Kind, qint64 ID = 0, bool MayDefer = true);

// --- The incoming scan, exposed for the tests ---------------------------------

// The hand-over list's full file name for an incoming kind.
QString TradeExchangeListFile(TTradeExchangeKindId Kind);
// The journal of files whose hand-over was saved but whose command had not
// started yet ("<list>.pending"); the next run hands them over first.
QString TradeExchangePendingFile(TTradeExchangeKindId Kind);

// A list line of a file: path (with "%", CR and LF written as %25, %0D and
// %0A, and each byte of a name that is not UTF-8 as %XX), "?", the modification
// time as a Windows file time, ":" and the size.
QString TradeExchangeListLine(const QString &Path, qint64 FileTime, qint64 Size);
// The path of a list line (the text before its last "?", decoded).
QString TradeExchangeLinePath(const QString &Line);
// The same path byte for byte, as the file system names the file.
QByteArray TradeExchangeLineBytes(const QString &Line);
// The folder's listing as list lines: the files of the sub-folders first
// (each sub-folder in name order, recursively), then the folder's own files in
// name order. Only regular files; links are neither listed nor followed.
QStringList TradeExchangeListing(const QString &Folder);
// Whether a file name may be handed over (no ";", "?", CR or LF).
bool TradeExchangeNameAllowed(const QString &Path);
// The log of the folder exchange ("tradeexchange.log" of the logs folder): the
// files that are never handed over, one line each.
QString TradeExchangeLogFile();

// The folder a kind works with: the folder setting with one pair of quotes
// removed and the shared-folder macro expanded.
QString TradeExchangeFolder(TTradeExchangeKindId Kind);
// DirName: that folder with a trailing "/" (empty when the setting is empty).
QString TradeExchangeDirName(TTradeExchangeKindId Kind);

// Installs the routines behind the data module's hooks, the mail parser's
// hooks and the main window's commands.
void InstallTradeExchange();
