#pragma once

// Update packages and requests for the partners of this workstation: for one
// recipient, for every enabled subscriber of the role this workstation serves
// (and the exchange server), and the wrapper that the main window's command
// "Создать обновления для всех организаций" and the package robot run.

#include "app/ExchangeTypes.h"
#include "mail/PackageTypes.h"
#include "platform/rtl/Exception.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace kw::fb {
class Transaction;
}

// One data package (or, with IsRequest, one request) of the type the roles give for
// recipient ID (0 = the exchange server), generated from the partner's point of
// SyncTimeType (sttCustom starts at LastSID) and posted to the outbox, or written to
// FileName when one is given. Refusals and generation errors go into Errors (when
// given) and give pprError; an empty data package is stored only with SaveEmpty.
// Posting errors (a recipient without an exchange address) raise. With a caller's
// Transaction the package and its sent point are posted there and the caller commits.
TPackageProcessingResult GeneratePackageForSubscriber(bool IsRequest, QStringList *Errors,
                                                      TSyncTimeType SyncTimeType, qint64 ID, qint64 LastSID,
                                                      const QString &FileName = QString(),
                                                      const std::function<void(int)> &OnProgress = {},
                                                      bool SaveEmpty = false,
                                                      kw::fb::Transaction *Transaction = nullptr);

// The same for every enabled subscriber of the served role, and the exchange server.
// The first failing subscriber stops the run: the packages made before it stay
// posted. Errors is cleared first. Returns the number of packages posted.
// Data packages are made under the named lock "packages", so that workstations
// sharing the database never make the same package twice: when another one holds
// it, nothing is made here, HeldElsewhere (when given) is set and 0 returned.
int GenerateDataForSubscribers(bool IsRequest, QStringList *Errors, TSyncTimeType SyncTimeType, qint64 LastSID,
                               const std::function<void(int)> &OnProgress = {}, bool *HeldElsewhere = nullptr);
// What the callers say when another workstation is making the packages.
QString PackagesHeldElsewhereText();

// Update packages for all partners. With dialogs: a wait window with progress and a
// desktop alert of the outcome; without: errors become one error notification, and
// packages being made elsewhere a line for the unattended reporter.
// Never raises for these errors: it returns them (none when every package was made,
// or when another workstation makes them), for the caller to pass on.
QStringList GenerateDataToAll(bool ShowDialogs);

// A package build that failed, passed on to the caller of a script, the automation
// server or the mail exchange; the message is PackagesFailedText of its errors.
class EPackagesFailed : public kw::Exception
{
public:
    using kw::Exception::Exception;
};
// "Ошибки при генерации пакетов с данными: " and the errors, one a line.
QString PackagesFailedText(const QStringList &Errors);
// Raises EPackagesFailed when there are errors.
void RaisePackageErrors(const QStringList &Errors);

// Start-up: the main window's command and the package robot's hook.
void InstallPackageGeneration();
