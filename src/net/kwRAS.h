#pragma once

// Dial-up: bringing a connection to the internet up before mail goes out or comes
// in, and down again afterwards.
//
// The routines run over the dial-up back end of platform/os. The program's back end
// reports the connection the system already has and dials nothing: RASCONNECTED is
// true while the machine is online, the phone book is empty, RASConnect does nothing
// while online and otherwise fails with the empty phone-book message, and nothing is
// ever hung up. With a back end that can dial, RASConnect dials only when no
// connection is up and remembers the entry it dialled; RASDisconnect hangs up only
// that entry's connection, never one that was up before.
//
// Every routine may be called from any thread; they are serialised by one
// re-entrant lock.

#include "platform/rtl/Exception.h"

#include <QString>
#include <QStringList>

// A dial-up attempt failed.
class EConnect : public kw::Exception
{
public:
    using kw::Exception::Exception;
};

// The texts the routines raise.
extern const QString RasNoPhonebookText;    // "Phonebook не назначен"
extern const QString RasNoConnectionsText;  // no entry to dial
extern const QString RasDialFailedText;     // "Не могу дозвониться."

// True when at least one connection is active.
bool RASCONNECTED();
// Fills the list with the phone book's entry names (the first 50 non-empty ones, in
// order). A null list raises RasNoPhonebookText.
void RASRefreshPhonebook(QStringList *Phonebook);
// The handle of the active connection of that entry (names compared exactly); 0 when
// there is none.
qintptr RasGetConnection(const QString &ConStr);
// Hangs up; false for 0 or when the connection could not be hung up.
bool HangUp(qintptr Connection);
// Dials the entry through the system; true when connected.
bool ShellRasDial(const QString &EntryName, qintptr hwndOwner);
// Dials unless a connection is up (see above). Raises RasNoConnectionsText when the
// phone book is empty and EConnect(RasDialFailedText) when the dial fails.
void RASConnect(const QString &EntryName, qintptr hwndOwner);
// Hangs up what RASConnect dialled, if anything.
void RASDisconnect();
// The entry RASConnect dialled and RASDisconnect has not yet hung up; empty when none.
QString RASDialledEntry();

