#pragma once

// Named locks between workstations sharing one database: fetching mail,
// sending mail, applying received packages and making update packages each
// run on one workstation at a time.
//
// With the table LOCKERS a lock is the row lock of the name's row, held by a
// "with lock" select in a no-wait write transaction of its own; the holder is
// a child object of the data module named "LOCKERS-" + name, and the lock
// disappears with it or with the connection. Taking it is atomic however many
// workstations race for it, a new name included: one gets it, the others get
// false at once. Without LOCKERS the lock is a
// time stamp in the database-kept settings (section "lockers") that counts as
// held until it is the given number of minutes old. The stamp is written
// with a "." whatever the number format, and read with "." or ",".

#include "platform/rtl/DateTime.h"

#include <QString>
#include <functional>

class TDM;

// True when this call took the lock.
bool LockNamed(const QString &Name, int Minutes, TDM *Module = nullptr);
// Releases the lock; releasing a lock that is not held does no harm.
void UnLockNamed(const QString &Name, TDM *Module = nullptr);

bool LockCheckMail(TDM *Module = nullptr);   // "checkmail", 15 minutes
void UnLockCheckMail(TDM *Module = nullptr);
bool LockSendMail(TDM *Module = nullptr);    // "sendmail", 15 minutes
void UnLockSendMail(TDM *Module = nullptr);
bool LockParsing(TDM *Module = nullptr);     // "parsing", 30 minutes
void UnLockParsing(TDM *Module = nullptr);
// Making the update packages of the partners, which read and move their sent points:
// one workstation at a time, so that no package is made twice.
bool LockPackages(TDM *Module = nullptr);    // "packages", 30 minutes
void UnLockPackages(TDM *Module = nullptr);

// The clock of the time-stamp locks (tests move it; empty: the real clock).
void SetNamedLockClock(std::function<TDateTime()> Clock);
