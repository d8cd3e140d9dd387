/*
 * Keeps the life cycle of data a receiver could not take on the SYNC row of its package type and
 * sender. HoldBackData writes a hold, ReleaseHeldData turns it into a repeat request, and after
 * that either HoldFailedResend puts the hold back or EndResend clears the request. ReadHeldData,
 * HeldDataList and ReadResend report that state, and table lists pass through one normalising
 * helper on their way out of the database. The functions work in the caller's transaction,
 * starting it when it is inactive, and leave the commit to the caller.
 */
#include "mail/HeldPackageData.h"

#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/Exception.h"

#include <algorithm>

namespace {

// The receiver's SYNC row of a type and sender (the exchange server's is kept with
// a NULL partner).
const char *const kSyncRow = " where package_type = :package_type and coalesce(id_org, 0) = :id_org";

// Normalises a stored or joined list: names are trimmed, upper-cased, made unique and sorted. "
// goods\r\nCLIENTS\r\nGOODS" gives CLIENTS, GOODS. Sorting keeps merged lists in the same order
// whatever order the tables came in.
QStringList tableLines(const QString &Text)
{
    QStringList out;
    // The copy is needed because replace works in place. Turning each CR into LF makes "\r\n" an
    // empty piece, which SkipEmptyParts drops.
    for (const QString &line : QString(Text).replace(u'\r', u'\n').split(u'\n', Qt::SkipEmptyParts)) {
        const QString name = line.trimmed().toUpper();
        if (!name.isEmpty() && !out.contains(name))
            out << name;
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Builds the hold from the query's current row, so the caller must have checked eof first. The
// query has to supply HELD_SID, HELD_TABLES, HELD_REASON and RESEND_SID under these names.
THeldData fromRow(kw::fb::Query &q, const QString &Type, qint64 Partner)
{
    THeldData held;
    held.PackageType = Type;
    held.Partner = Partner;
    const kw::Variant sid = q.value(QStringLiteral("HELD_SID"));
    // With a NULL HELD_SID the defaults stay: HeldSID -1 and no tables, which Held() reports as
    // nothing held.
    if (!sid.isNull()) {
        held.HeldSID = sid.toInt64();
        const kw::Variant tables = q.value(QStringLiteral("HELD_TABLES"));
        held.Tables = tables.isNull() ? QStringList() : tableLines(tables.toString());
    }
    // Read apart from the hold: the request mark can stand on a row that holds nothing at the
    // moment.
    held.Repeated = !q.value(QStringLiteral("RESEND_SID")).isNull();
    if (held.Held()) {
        const kw::Variant reason = q.value(QStringLiteral("HELD_REASON"));
        held.Reason = reason.isNull() ? QString() : reason.toString().trimmed();
    }
    return held;
}

} // namespace

// Spaces go first, so that the ending is found even when blanks follow it: " goods.CDS " gives
// "GOODS". A name without the ending is only trimmed and upper-cased.
QString PackageEntryTableName(const QString &EntryName)
{
    QString name = EntryName.trimmed();
    if (name.endsWith(QLatin1String(".cds"), Qt::CaseInsensitive))
        name.chop(4);
    return name.toUpper();
}

THeldData ReadHeldData(kw::fb::Transaction &Tr, const QString &PackageType, qint64 Partner)
{
    Tr.startIfInactive();
    kw::fb::Query q(Tr.defaultDatabase(), &Tr);
    // Partner 0 matches rows with a NULL partner as well as 0, so more than one row can fit.
    // Sorting NULLs last picks a row with a hold before one without, and the lowest hold among
    // several.
    q.setSQL(QStringLiteral("select first 1 held_sid, held_tables, held_reason, resend_sid from sync") +
             QLatin1String(kSyncRow) + QStringLiteral(" order by held_sid nulls last"));
    q.setParam(QStringLiteral("package_type"), PackageType);
    q.setParam(QStringLiteral("id_org"), Partner);
    q.execQuery();
    // Type and partner are filled in even when no row exists, so the caller can always tell whose
    // state it got.
    THeldData held;
    held.PackageType = PackageType;
    held.Partner = Partner;
    if (!q.eof())
        held = fromRow(q, PackageType, Partner);
    q.close();
    return held;
}

// The stored hold is read first and only ever widened. With 120 held for GOODS, a call with 100
// and CLIENTS leaves 100 with CLIENTS, GOODS; a call with 150 keeps 120. The stored reason and the
// request mark are not touched.
THeldData HoldBackData(kw::fb::Transaction &Tr, const QString &PackageType, qint64 Partner, qint64 HeldSID,
                       const QStringList &Tables)
{
    THeldData held = ReadHeldData(Tr, PackageType, Partner);
    // An absent hold has HeldSID -1, which a plain minimum would always choose, hence the test of
    // Held().
    held.HeldSID = held.Held() ? std::min(held.HeldSID, HeldSID) : HeldSID;
    held.Tables = tableLines(held.Tables.join(u'\n') + u'\n' + Tables.join(u'\n'));
    kw::fb::Query q(Tr.defaultDatabase(), &Tr);
    q.setSQL(QStringLiteral("update sync set held_sid = :held_sid, held_tables = :held_tables") +
             QLatin1String(kSyncRow));
    q.setParam(QStringLiteral("held_sid"), held.HeldSID);
    q.setParam(QStringLiteral("held_tables"), held.Tables.join(QStringLiteral("\r\n")));
    q.setParam(QStringLiteral("package_type"), PackageType);
    q.setParam(QStringLiteral("id_org"), Partner);
    q.execQuery();
    const qint64 rows = q.rowsAffected();
    q.close();
    // An update that matches no row is no error in SQL, so the hold would be lost silently without
    // this check.
    if (rows == 0)
        throw kw::Exception(QStringLiteral("Не найдена точка синхронизации %1 подписчика %2").arg(PackageType).arg(Partner));
    return held;
}

QList<THeldData> HeldDataList(kw::fb::Transaction &Tr)
{
    Tr.startIfInactive();
    kw::fb::Query q(Tr.defaultDatabase(), &Tr);
    // Rows of one type and partner are folded into one hold: NULL and 0 partners fall together,
    // the lowest number wins, and list() joins the tables with line feeds that tableLines splits
    // and cleans of duplicates. Of resend_sid only its being NULL or not matters here.
    q.setSQL(QStringLiteral(
        "select trim(package_type) as package_type, coalesce(id_org, 0) as id_org, "
        "min(held_sid) as held_sid, list(held_tables, ascii_char(10)) as held_tables, "
        "max(held_reason) as held_reason, max(resend_sid) as resend_sid "
        "from sync where held_sid is not null group by 1, 2 order by 1, 2"));
    QList<THeldData> out;
    for (q.execQuery(); !q.eof(); q.next())
        out << fromRow(q, q.value(QStringLiteral("PACKAGE_TYPE")).toString(), q.value(QStringLiteral("ID_ORG")).toInt64());
    q.close();
    return out;
}

// Runs one query per table. Names come back as the caller spelled them and in the caller's order,
// since upper case is used only for the comparison.
QStringList TablesWithoutRules(kw::fb::Transaction &Tr, const QString &PackageType, const QStringList &Tables)
{
    Tr.startIfInactive();
    kw::fb::Query q(Tr.defaultDatabase(), &Tr);
    q.setSQL(QStringLiteral("select 1 from mail_package_sqls s join mail_message_types t on t.id = "
                            "s.id_mail_package_types where t.char_code = :package_type and "
                            "upper(trim(s.table_name)) = :table_name"));
    QStringList missing;
    for (const QString &table : Tables) {
        q.setParam(QStringLiteral("package_type"), PackageType);
        q.setParam(QStringLiteral("table_name"), table.toUpper());
        q.execQuery();
        if (q.eof())
            missing << table;
        // The same query object is executed again for the next table, so its result is closed
        // first.
        q.close();
    }
    return missing;
}

void ReleaseHeldData(kw::fb::Transaction &Tr, const THeldData &Held)
{
    Tr.startIfInactive();
    kw::fb::Query q(Tr.defaultDatabase(), &Tr);
    // Firebird's minvalue and maxvalue give NULL when any argument is NULL, hence the coalesce
    // around them. With ack_sync_sid 500 and a hold at 300, the point goes back to 300 and
    // resend_upto becomes 500. A point of 200 stays 200, because it is never raised here. When a
    // repeat fails and is released again, the point is 300 but resend_upto keeps the larger 500.
    // This relies on the right-hand sides seeing ack_sync_sid as it was before the update.
    q.setSQL(
        QStringLiteral("update sync set held_sid = null, held_tables = null, held_reason = null, ack_sync_sid = "
                       "coalesce(minvalue(ack_sync_sid, cast(:held_sid as bigint)), ack_sync_sid), "
                       "resend_sid = :resend_sid, resend_tables = :resend_tables, "
                       "resend_upto = coalesce(maxvalue(resend_upto, ack_sync_sid), resend_upto, ack_sync_sid)") +
        QLatin1String(kSyncRow));
    q.setParam(QStringLiteral("held_sid"), Held.HeldSID);
    q.setParam(QStringLiteral("resend_sid"), Held.HeldSID);
    q.setParam(QStringLiteral("resend_tables"), Held.Tables.join(QStringLiteral("\r\n")));
    q.setParam(QStringLiteral("package_type"), Held.PackageType);
    q.setParam(QStringLiteral("id_org"), Held.Partner);
    q.execQuery();
    q.close();
}

// With data asked for from 300, a failed package starting at 250 or 300 restores the hold at 300,
// while one starting at 310 writes nothing.
THeldData HoldFailedResend(kw::fb::Transaction &Tr, const QString &PackageType, qint64 Partner,
                           qint64 LastSID)
{
    Tr.startIfInactive();
    kw::fb::Query q(Tr.defaultDatabase(), &Tr);
    q.setSQL(QStringLiteral("select first 1 resend_sid, resend_tables from sync") +
             QLatin1String(kSyncRow) +
             QStringLiteral(" and resend_sid is not null order by resend_sid"));
    q.setParam(QStringLiteral("package_type"), PackageType);
    q.setParam(QStringLiteral("id_org"), Partner);
    q.execQuery();
    // Stays -1 when no request is open, which the test below treats like a package that does not
    // answer.
    qint64 from = -1;
    QStringList tables;
    if (!q.eof()) {
        from = q.value(0).toInt64();
        tables = q.isNull(1) ? QStringList() : tableLines(q.value(1).toString());
    }
    q.close();
    // A package that starts after the point asked from is no answer to it.
    if (from < 0 || LastSID > from) {
        THeldData none;
        none.PackageType = PackageType;
        none.Partner = Partner;
        return none;
    }
    // HoldBackData leaves resend_sid in the row, so later reads also find the hold repeated.
    THeldData held = HoldBackData(Tr, PackageType, Partner, from, tables);
    held.Repeated = true;
    return held;
}

void EndResend(kw::fb::Transaction &Tr, const QString &PackageType, qint64 Partner)
{
    Tr.startIfInactive();
    kw::fb::Query q(Tr.defaultDatabase(), &Tr);
    // The two conditions limit the update to an open request without a hold. While a hold stands
    // the mark must stay, since fromRow derives Repeated from it.
    q.setSQL(QStringLiteral("update sync set resend_sid = null, resend_tables = null, resend_upto = null") +
             QLatin1String(kSyncRow) +
             QStringLiteral(" and resend_sid is not null and held_sid is null"));
    q.setParam(QStringLiteral("package_type"), PackageType);
    q.setParam(QStringLiteral("id_org"), Partner);
    q.execQuery();
    q.close();
}

// Without an open request the defaults are returned, and Answers() is then false. When several
// rows fit, the request with the lowest number is taken.
TResendData ReadResend(kw::fb::Transaction &Tr, const QString &PackageType, qint64 Partner)
{
    Tr.startIfInactive();
    kw::fb::Query q(Tr.defaultDatabase(), &Tr);
    q.setSQL(QStringLiteral("select first 1 resend_sid, resend_tables, resend_upto from sync") +
             QLatin1String(kSyncRow) + QStringLiteral(" and resend_sid is not null order by resend_sid"));
    q.setParam(QStringLiteral("package_type"), PackageType);
    q.setParam(QStringLiteral("id_org"), Partner);
    q.execQuery();
    TResendData resend;
    if (!q.eof()) {
        resend.SID = q.value(0).toInt64();
        resend.Tables = q.isNull(1) ? QStringList() : tableLines(q.value(1).toString());
        // An unknown point becomes -1, so Answers() gives false for any LastSID from 0 up. With
        // SID 300 and UpTo 500, a package starting at 300 does answer.
        resend.UpTo = q.isNull(2) ? -1 : q.value(2).toInt64();
    }
    q.close();
    return resend;
}
