/*
 * Makes the exchange packages, both data and requests, and posts them to the outgoing mail or
 * writes them to a file. The menu command and the TDMHooks hook, both set by
 * InstallPackageGeneration, lead to GenerateDataForSubscribers, which reads the recipients for the
 * program's own role and calls GeneratePackageForSubscriber for each until one fails. Failures
 * travel as text lines in a list owned by the caller, and the entry points decide whether to show,
 * journal or return them. Data packages are made under a lock held through DM; requests are not.
 */
#include "mail/CreatePacketsUnit.h"

#include "app/FrameCommandsUnit.h"
#include "app/tmDBUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwWaitUnit1.h"
#include "mail/TolmarMailPackage.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Checked on each call, because DM is a global that may be unset or disconnected.
// GenerateDataForSubscribers calls this inside its try; GeneratePackageForSubscriber lets the
// exception reach its caller.
TDM &connectedDM()
{
    if (!DM || !DM->DB || !DM->DB->connected())
        throw kw::Exception(QStringLiteral("Нет соединения с базой данных"));
    return *DM;
}

void addError(QStringList *Errors, const QString &Text)
{
    // Callers may pass no list; the text is then dropped and only the result code tells of the
    // failure.
    if (Errors)
        Errors->append(Text);
}

// The recipients of the own role: the enabled subscribers of the partner role and the
// exchange server (id 0).
QString recipientsSQL(TSubscriberTypes Own, bool IsRequest)
{
    // The where clause is already open here, so each line added below must start with "and" or
    // "union".
    QStringList lines = {QStringLiteral("select id,subscriber_type from subscriber where isenabled = 1")};
    // The server's row is made from constants. A plain union removes duplicates, so id 0 comes
    // once however many rows db_vars has.
    const QString server =
        QStringLiteral("union select cast(0 as bigint) as id,cast(0 as smallint) as subscriber_type from db_vars ");
    switch (Own) {
    case stWHS:
        lines << QStringLiteral("and subscriber_type = ") + QStringLiteral("1") << server;
        break;
    case stRTL:
        lines << QStringLiteral("and subscriber_type = ") + QStringLiteral("2") << server;
        break;
    case stMGREM:
        // This role may send only to the server: GeneratePackageForSubscriber refuses any other
        // id, and that error would end the whole run.
        lines << QStringLiteral("and subscriber_type = ") + QString::number(-1) << server;
        break;
    case stNONE:
    default:
        // The server is not added, as it cannot send to itself. Its data goes only to subscribers
        // marked for broadcast, its requests to every enabled one.
        if (!IsRequest)
            lines << QStringLiteral(" and tolmarbroadcast = 1");
        break;
    }
    return lines.join(u'\n');
}

} // namespace

TPackageProcessingResult GeneratePackageForSubscriber(bool IsRequest, QStringList *Errors,
                                                      TSyncTimeType SyncTimeType, qint64 ID, qint64 LastSID,
                                                      const QString &FileName,
                                                      const std::function<void(int)> &OnProgress, bool SaveEmpty,
                                                      kw::fb::Transaction *Transaction)
{
    TDM &dm = connectedDM();
    const TSubscriberTypes own = AppSubscriberType;
    if (own == stNONE && ID == 0) {
        addError(Errors, QStringLiteral("Ошибка: Сервер обмена не может послать пакет самому себе"));
        return pprError;
    }
    // The refusal lines are collected apart and reach the caller only when the recipient is
    // refused.
    QStringList refusal;
    if (CheckPackageRecipient(ID, dm.MyID(), refusal) == pprError) {
        for (const QString &line : refusal)
            addError(Errors, line);
        return pprError;
    }
    if (own == stMGREM && ID != 0) {
        addError(Errors, QStringLiteral("Ошибка: Удаленный менеджер может посылать пакеты только серверу обмена"));
        return pprError;
    }

    auto package = std::make_unique<TTolmarMailPackage>();
    if (ID != 0)
        package->SetRecipient(ID);
    // Id 0 has no lookup: the server's role is stNONE by definition. The package type depends on
    // both roles, the id and the request flag.
    const TSubscriberTypes recipientRole = ID == 0 ? stNONE : dm.FindSubscriber(ID).SubscriberType;
    package->SetPackageType(OutgoingPackageType(own, ID, recipientRole, IsRequest));
    package->SetSyncTimeType(SyncTimeType);
    // For the other sync types LastSID is ignored, so the 0 that GenerateDataToAll passes with
    // sttSended is not a starting point.
    if (SyncTimeType == sttCustom)
        package->SetLastSID(LastSID);
    package->OnGetPercentPackage = OnProgress;

    package->GenerateFullPackage();
    const TPackageProcessingResult result = package->ResultCode();
    if (result == pprError)
        addError(Errors, QStringLiteral("Операция по ") + dm.FindSubscriber(ID).Name +
                             QStringLiteral(" не удалась.\rОшибка: ") + package->ResultString());

    // An empty package that is posted still returns pprEmpty, so GenerateDataForSubscribers does
    // not count it. After pprError nothing is stored. The transaction matters only for the mail;
    // saving to a file does not use it.
    if (result == pprSuccess || (result == pprEmpty && (IsRequest || SaveEmpty))) {
        if (!FileName.isEmpty())
            package->SavePackageToFile(FileName);
        else
            package->SavePackageToMail(Transaction);
    }
    return result;
}

int GenerateDataForSubscribers(bool IsRequest, QStringList *Errors, TSyncTimeType SyncTimeType, qint64 LastSID,
                               const std::function<void(int)> &OnProgress, bool *HeldElsewhere)
{
    // Lines from an earlier call are removed, so a caller that wants to add up several runs must
    // copy them first.
    if (Errors)
        Errors->clear();
    if (HeldElsewhere)
        *HeldElsewhere = false;
    // This count is declared outside the try, like the lock flag, so that after an exception the
    // packages made so far are still reported and the lock is released.
    int made = 0;
    // Data packages read and move the partners' sent points: made by one workstation
    // at a time, the sent points read under the lock, so the next one finds nothing
    // new instead of making the same packages again.
    bool locked = false;
    try {
        TDM &dm = connectedDM();
        if (!IsRequest) {
            if (!dm.LockPackages()) {
                // Without this flag the caller could not tell a busy lock from a run with nothing
                // new: both return 0 and no errors.
                if (HeldElsewhere)
                    *HeldElsewhere = true;
                return 0;
            }
            locked = true;
        }
        // The ids are copied out and the query closed first, so no cursor stays open while
        // packages are made.
        std::vector<qint64> ids;
        kw::fb::runInTransaction(*dm.trRead, [&] {
            kw::fb::Query q(dm.DB, dm.trRead);
            q.setSQL(recipientsSQL(AppSubscriberType, IsRequest));
            for (q.execQuery(); !q.eof(); q.next()) {
                const kw::Variant id = q.value(QStringLiteral("ID"));
                ids.push_back(id.isNull() ? 0 : qint64(std::llround(id.toDouble())));
            }
            q.close();
        });
        const int rows = int(ids.size());
        for (int i = 0; i < rows; ++i) {
            const TPackageProcessingResult r =
                GeneratePackageForSubscriber(IsRequest, Errors, SyncTimeType, ids[size_t(i)], LastSID);
            // The first failure ends the run: later recipients get nothing this time, while
            // packages already posted stay and remain counted.
            if (r == pprError)
                break;
            if (r == pprSuccess)
                ++made;
            // Integer percent after each recipient: with three of them 33, 66 and 100. The
            // division is reached only when there is at least one row.
            if (OnProgress)
                OnProgress((i + 1) * 100 / rows);
        }
    } catch (const std::exception &e) {
        addError(Errors, QStringLiteral("Ошибка при сохранении пакетов с данными: ") + QString::fromUtf8(e.what()));
    }
    if (locked && DM)
        DM->UnLockPackages();
    return made;
}

QString PackagesHeldElsewhereText()
{
    return QStringLiteral("Происходит создание пакетов обновлений другим пользователем");
}

QString PackagesFailedText(const QStringList &Errors)
{
    return QStringLiteral("Ошибки при генерации пакетов с данными: ") + Errors.join(QStringLiteral("\r\n"));
}

void RaisePackageErrors(const QStringList &Errors)
{
    // Turns a collected list into one exception; an empty list passes silently.
    if (!Errors.isEmpty())
        throw EPackagesFailed(PackagesFailedText(Errors));
}

QStringList GenerateDataToAll(bool ShowDialogs)
{
    QStringList errors;
    int made = 0;
    bool held = false;
    {
        // The block closes the wait window before any hint appears. Without dialogs the callback
        // stays empty, and GenerateDataForSubscribers then skips progress.
        std::unique_ptr<TMyWait> wait;
        std::function<void(int)> progress;
        if (ShowDialogs) {
            wait = std::make_unique<TMyWait>(QStringLiteral("Создание пакетов данных..."));
            wait->SetVisibleProgress(true);
            TMyWait *w = wait.get();
            progress = [w](int value) { w->SetProgressBarPosition(value); };
        }
        made = GenerateDataForSubscribers(false, &errors, sttSended, 0, progress, &held);
    }
    const QString list = errors.join(QStringLiteral("\r\n"));
    // Tested first, because a busy lock also gives no errors and a count of 0, which would read as
    // "no new data" below.
    if (held) {
        // The other workstation makes the packages; nothing is left to make here.
        if (ShowDialogs)
            CreateHint(PackagesHeldElsewhereText());
        else
            kw::widgets::reportUnattended(PackagesHeldElsewhereText());
    } else if (ShowDialogs) {
        // Errors come before the count, since a run may have made some packages and then failed.
        if (!errors.isEmpty())
            CreateHintW(list, QStringLiteral("В ходе выполнения появились ошибки: "));
        else if (made == 0)
            CreateHint(QStringLiteral("Новых данных нет. Все обновления уже были отправлены."));
        else
            CreateHint(QStringLiteral("Пакеты обновлений созданы и сохранены в исходящей почте."));
    } else if (!errors.isEmpty() && DM) {
        // DM may be missing, which can be the very error reported; the list is returned in any
        // case.
        DM->CreateNotify(PackagesFailedText(errors), QString(), atError, QString());
    }
    return errors;
}

void InstallPackageGeneration()
{
    RegisterFrameCommand(QStringLiteral("ActionExportPacketToAll"), [] { GenerateDataToAll(true); });
    TDMHooks::GenerateDataForSubscribers = [](QStringList &Errors, const std::function<void(int)> &OnProgress) {
        // The hook returns only the count and the errors, so a busy lock is reported here.
        bool held = false;
        const int made = GenerateDataForSubscribers(false, &Errors, sttSended, 0, OnProgress, &held);
        // Another workstation's robot makes them this time.
        if (held)
            kw::widgets::reportUnattended(PackagesHeldElsewhereText());
        return made;
    };
}
