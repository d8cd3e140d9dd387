// Write locks of local tables taken with waiting and the user's retry, and the structure
// changes of tables: level, language driver, primary and secondary indexes.

#include "grids/kwBDE.h"
#include "grids/kwBDELocks.h"

#include "core/kwConfirmUnit.h"
#include "core/kwControls.h"
#include "core/kwShowHintUnit.h"
#include "core/kwWaitUnit1.h"
#include "platform/tables/Session.h"
#include "platform/tables/Table.h"
#include "platform/tables/TableFile.h"
#include "platform/tables/TableStructure.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <memory>

namespace {

// A kw::Exception carries its text as a QString, taken as it is; the what() of other exceptions is
// decoded as UTF-8.
QString errorText(const std::exception &e)
{
    if (const auto *k = dynamic_cast<const kw::Exception *>(&e))
        return k->message();
    return QString::fromUtf8(e.what());
}

// The table read again with the other open tables, staying on its record.
void refreshKeepingPosition(TTable *table)
{
    // The number is read before the refreshes, which may move the table off its record.
    const int rec = table->RecNo();
    BDERefresh();
    table->Refresh();
    // The table may have shrunk meanwhile: from record 120 with 100 left it goes to record 100. An
    // empty table, or a number of 0 or less, leaves the position alone.
    if (rec > 0 && table->RecordCount() > 0)
        table->setRecNo(std::min(rec, table->RecordCount()));
}

// Databases of this engine are folders of file tables; a name that is no alias (a folder,
// a database component) counts as standard too.
bool standardDatabase(const QString &name)
{
    // The answer chooses how both index checks below name an index, and whether BDECheckIndex may
    // ask for a case-insensitive one.
    try {
        return IsStandardAlias(name);
    } catch (const std::exception &) {
        return true;
    }
}

QString upperTableName(const TTable *table)
{
    // Backslashes are turned first because QFileInfo splits at them only on Windows. The extension
    // stays: "data\orders.db" gives "ORDERS.DB".
    QString name = table->TableName.trimmed();
    name.replace(u'\\', u'/');
    return QFileInfo(name).fileName().toUpper();
}

// Closes the table and opens it exclusively with its index definitions read again; at the end
// it is closed and its exclusive state restored, whatever happened.
class ExclusiveUse
{
public:
    // The table must outlive this object. A table that was open before comes out closed, so a
    // caller that needs it open has to open it again.
    explicit ExclusiveUse(TTable *t) : t_(t), exclusive_(t->Exclusive)
    {
        t_->Close();
        t_->Exclusive = true;
        // The destructor does not run for an object whose constructor threw, so the exclusive
        // state is put back here by hand.
        try {
            t_->Open();
            t_->UpdateIndexDefs();
        } catch (...) {
            restore();
            throw;
        }
    }
    ~ExclusiveUse() { restore(); }
    ExclusiveUse(const ExclusiveUse &) = delete;
    ExclusiveUse &operator=(const ExclusiveUse &) = delete;

private:
    void restore()
    {
        // This also runs from the destructor, where an escaping exception would end the program. A
        // failed Close is therefore swallowed, and the exclusive flag is still put back.
        try {
            t_->Close();
        } catch (...) {
        }
        t_->Exclusive = exclusive_;
    }
    TTable *t_;
    bool exclusive_;
};

// Nameless definitions are skipped, so an empty name finds nothing and gives null. The pointer
// leads into the table's own list and must not be used once that list changes.
const TIndexDef *findIndex(const TTable *t, const QString &name)
{
    for (const TIndexDef &d : t->IndexDefs())
        if (!d.Name.isEmpty() && d.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &d;
    return nullptr;
}

}  // namespace

// Returns true with the lock held. A failure to open or refresh at the start gives a hint and
// false at once; only later failures are retried, for TimeOut seconds a round, with a new round
// for each consent of the user when ConfirmExit is set.
bool BDELockTable(TTable *Table, int TimeOut, bool ConfirmExit)
{
    // The marker has the components object as parent, but the unique_ptr deletes it on each way
    // out, so it exists only while the attempt lasts.
    const std::unique_ptr<TLockingTagClass> trying(new TLockingTagClass(Table->Components()));
    const QString header = QStringLiteral("Не могу заблокировать таблицу ");
    try {
        if (!Table->Active())
            Table->Open();
        refreshKeepingPosition(Table);
        // Locks do not nest here: a table already locked gets no second lock, and one
        // BDEUnlockTable releases it for all callers.
        if (Table->LockCount() > 0)
            return true;
    } catch (const std::exception &e) {
        CreateHintE(errorText(e) + u'\r' + Table->TableName, header);
        return false;
    }
    QString lastError;
    for (;;) {
        // Each round gets its own timer, so a user who agrees to retry gets the full time again.
        // The division below drops fractions: a TimeOut of 5 starts attempts until just under 6
        // seconds, and 0 still allows almost one second.
        QElapsedTimer started;
        started.start();
        // Polled without processing messages: nothing can reach this table meanwhile.
        while (started.elapsed() / 1000 <= TimeOut) {
            try {
                if (!Table->Active())
                    Table->Open();
                refreshKeepingPosition(Table);
                Table->LockTable();
                // The components object owns this marker, so the pointer need not be kept;
                // BDEUnlockTable finds it by its class.
                new TLockedTagClass(Table->Components());
                BDEFlush(nullptr);
                return true;
            } catch (const std::exception &e) {
                // Only the latest error is kept, for the question below. Without ConfirmExit the
                // caller gets false and no message is shown.
                lastError = errorText(e);
            }
            // The pause blocks the calling thread and limits the polling to about five attempts a
            // second.
            QThread::msleep(200);
        }
        if (!ConfirmExit)
            return false;
        const QString question = header + QStringLiteral(" -") + Table->TableName + u'\r' + QStringLiteral("Повторить") +
                                 u'?' + u'\r' + QStringLiteral("Сообщение: ") + lastError;
        if (GetConfirm(question) != 1)
            return false;
        try {
            // A failure here does not end the retry the user agreed to; its text is kept and the
            // next round begins.
            refreshKeepingPosition(Table);
        } catch (const std::exception &e) {
            lastError = errorText(e);
        }
    }
}

void BDEUnlockTable(TTable *Table)
{
    const QString header = QStringLiteral("Ошибка при разблокировке таблицы");
    if (!Table->Active()) {
        CreateHintE(QStringLiteral("Таблица не открыта."), header);
        return;
    }
    try {
        BDERefresh();
        // The count is read once, before the first release, so each lock held at that moment is
        // released once.
        for (int n = Table->LockCount(); n > 0; --n)
            Table->UnlockTable();
        // Deleting a marker takes it out of its parent's children, so the next search finds
        // another one or null, which ends the loop.
        while (TLockedTagClass *marker = FindComponentOfClass<TLockedTagClass>(Table->Components()))
            delete marker;
        BDEFlush(nullptr);
    } catch (const std::exception &e) {
        CreateHintE(errorText(e), header);
    }
}

// The table is closed for the restructuring and opened again afterwards if it was open. The level
// itself is passed on unchecked.
void ChangeTableLevel(TTable *Table, int NewLevel)
{
    const bool wasOpen = Table->Active();
    Table->Close();
    // A table needs its database: a named one, or the folder its name gives.
    QString name = Table->TableName.trimmed();
    // Only this local copy is changed, for the test of an absolute path; TableName keeps its own
    // form.
    name.replace(u'\\', u'/');
    if (Table->DatabaseName.trimmed().isEmpty() && !QDir::isAbsolutePath(name))
        throw EDatabaseError(QStringLiteral("Ошибка при смене Level!\rНе указана база данных для файла!"));
    kw::tables::Restructure change;
    change.level = NewLevel;
    try {
        Table->Restructure(change);
    } catch (...) {
        // The table is opened again before the restructuring error goes on to the caller.
        if (wasOpen)
            Table->Open();
        throw;
    }
    if (wasOpen)
        Table->Open();
}

void ChangeLevel1(const QString &ptable, int NewLevel, const QString &pDatabaseName, const QString &pSessionName)
{
    TTable t;
    t.TableName = ptable;
    // An empty database name means the default one. The local component starts closed, so
    // ChangeTableLevel does not open it again at the end.
    t.DatabaseName = pDatabaseName.isEmpty() ? BDEDefaultDatabaseName() : pDatabaseName;
    t.SessionName = pSessionName;
    ChangeTableLevel(&t, NewLevel);
}

void SetTableLangDriver(TTable *table, const QString &DriverName)
{
    const bool wasOpen = table->Active();
    const bool exclusive = table->Exclusive;
    // Used on failure only. It swallows its own errors so that the rethrow below still delivers
    // the original one.
    auto restore = [&] {
        try {
            table->Close();
            table->Exclusive = exclusive;
            if (wasOpen)
                table->Open();
        } catch (...) {
        }
    };
    try {
        // The type and the change are worked out before the table is closed for the restructuring.
        // Types other than Paradox, ASCII and FoxPro are treated as dBase.
        const TTableType type = table->ActualType();
        const kw::tables::TableFormat format = type == ttParadox  ? kw::tables::TableFormat::Paradox
                                               : type == ttASCII ? kw::tables::TableFormat::Ascii
                                               : type == ttFoxPro ? kw::tables::TableFormat::FoxPro
                                                                  : kw::tables::TableFormat::DBase;
        const kw::tables::Restructure change = kw::tables::languageDriverChange(DriverName, format);
        table->Close();
        table->Exclusive = true;
        table->Restructure(change);
    } catch (...) {
        restore();
        throw;
    }
    // The success path repeats these steps without the lambda, so an error while reopening reaches
    // the caller.
    table->Close();
    table->Exclusive = exclusive;
    if (wasOpen)
        table->Open();
}

void BDECheckPrimaryIndex(TTable *Table, const QString &Fields, TMyWait *WF)
{
    ExclusiveUse use(Table);
    const QString fields = Fields.toUpper();
    const std::vector<TIndexDef> &defs = Table->IndexDefs();
    // Only the first definition is looked at as the primary index. Its field list must match in
    // order too, apart from letter case: "ID;CODE" is not "CODE;ID" and leads to a rebuild.
    const bool primaryFirst = !defs.empty() && (defs.front().Options & ixPrimary);
    if (primaryFirst && defs.front().Fields.toUpper() == fields)
        return;
    const QString name = standardDatabase(Table->DatabaseName) ? QStringLiteral("IXPRIMARY")
                                                              : upperTableName(Table) + QStringLiteral("_PRIMARY");
    if (WF)
        WF->SetText(QStringLiteral("Проверка - :") + Table->DatabaseName + u':' + Table->TableName +
                    QStringLiteral(" - primary индекс: ") + name);
    if (Table->ActualType() != ttParadox) {
        // The engine's own primary index: the old one (or one of the name) goes first.
        if (primaryFirst && !defs.front().Name.isEmpty())
            Table->DeleteIndex(defs.front().Name);
        if (findIndex(Table, name))
            Table->DeleteIndex(name);
    }
    // A Paradox table is written anew keyed on the fields (a new ".PX" with it); the old
    // table stays whole when that fails.
    Table->AddIndex(name, Fields, ixPrimary | ixUnique);
}

void BDECheckPrimaryIndex1(const QString &TableName, const QString &DatabaseName, const QString &Fields, TMyWait *WF)
{
    // DatabaseName is passed on as given; unlike in ChangeLevel1, an empty one is not replaced by
    // the default.
    TTable t;
    t.DatabaseName = DatabaseName;
    t.TableName = TableName;
    BDECheckPrimaryIndex(&t, Fields, WF);
}

void BDECheckIndex(TTable *Table, const QString &Fields, TMyWait *wf, bool CheckInsensitive, bool CheckUnique,
                   bool CheckDescending, const QString &FIndexName)
{
    ExclusiveUse use(Table);
    const bool standard = standardDatabase(Table->DatabaseName);
    // A name given by the caller wins. Otherwise fields "Name;City" of table "orders" give
    // "NAME_CITY" in a standard database and "ORDERS_NAME_CITY" elsewhere, once semicolons have
    // become underscores.
    QString name = !FIndexName.isEmpty() ? FIndexName
                   : standard            ? Fields.toUpper()
                                         : (upperTableName(Table) + u'_' + Fields).toUpper();
    name.replace(u';', u'_');
    if (wf)
        wf->SetText(QStringLiteral("Проверка - :") + Table->DatabaseName + u':' + Table->TableName +
                    QStringLiteral(" - индекс: ") + name);
    const TIndexDef *old = findIndex(Table, name);
    // The bool() turns a masked option bit into true or false, so it can be compared with the flag
    // whatever the bit's value.
    const bool rebuild = !old || bool(old->Options & ixCaseInsensitive) != CheckInsensitive ||
                         bool(old->Options & ixDescending) != CheckDescending;
    if (!rebuild)
        return;
    // The old definition is not used after this point, since deleting the index may change the
    // list it lies in.
    if (old)
        Table->DeleteIndex(name);
    TIndexOptions options = 0;
    if (CheckInsensitive && standard)
        options |= ixCaseInsensitive;
    if (CheckUnique)
        options |= ixUnique;
    if (CheckDescending)
        options |= ixDescending;
    Table->AddIndex(name, Fields, options);
}
