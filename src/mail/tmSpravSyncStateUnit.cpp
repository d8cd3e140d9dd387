/*
 * Supplies the rows and the columns of the synchronisation state list. SyncStateSQL picks one
 * fixed select by role number; the element class hands that text to the reference book base
 * through SQLText and names the form that lists it, and the form names the element class in
 * return. Grid and selects meet only through column names: the nine fields added in the form's
 * constructor have to be present in the select of every role, so a column renamed in one text must
 * be renamed in the others and in the grid.
 */
#include "mail/tmSpravSyncStateUnit.h"

#include "app/ExchangeTypes.h"
#include "grids/kwDBGrid.h"
#include "platform/fbdataset/FbDataSet.h"

namespace {

// The list's columns are all added through here, which is what makes each of them read-only. The
// field has to name a column of the SyncStateSQL result; the caption is only what the user reads.
void addSyncColumn(TkwDBGrid *grid, const QString &field, const QString &caption, int width)
{
    TkwColumn *c = grid->Columns().Add();
    c->FieldName = field;
    c->Title.Caption = caption;
    c->Width = width;
    c->ReadOnly = true;
}

} // namespace

// The four selects return the same ten columns. NotAck reads opposite to its name: it is 'Да' when
// sync_sid <= ack_sync_sid. With sync_sid 120 and ack_sync_sid 118 it is 'Нет', with 120 and 120
// 'Да'; a null on either side makes the comparison unknown, which also ends in 'Нет'.
QString SyncStateSQL(int Role)
{
    switch (Role) {
    // The first half lists enabled subscribers that have sync rows, the second the server, whose
    // sync rows carry no id_org and which gets id 0. Mail is matched with the address inside angle
    // brackets, so that an address that is only the tail of a longer one is not found. The scalar
    // subselects on db_vars need that table to hold at most one row, or the statement fails.
    case 2:
        return QStringLiteral(
            "select sub.id, sub.name, sub.tolmar_mail, case s.package_type when 'WR' then 'Мы -> Розница' when 'RW' "
            "then 'Розница -> Мы' end as UpdateKind, s.sync_time, s.sync_sid, s.ack_sync_time, s.ack_sync_sid, case "
            "when (s.sync_sid<=s.ack_sync_sid) then 'Да' else 'Нет' end as NotAck ,case when s.package_type  = 'RW'  "
            "then (select max(received) from mail_messages  where folder_type in (1,2) and senders containing "
            "'<'||sub.tolmar_mail || '>' )  else (select max(created) from mail_messages  where folder_type in (3,4) "
            "and recipients containing '<'||sub.tolmar_mail || '>' ) end  as last_message from subscriber sub join "
            "sync s on (s.id_org = sub.id) where sub.isenabled = 1 union select 0, 'Kavit Сервер', (select "
            "MAIN_ADDRESS from db_vars), case s.package_type when 'XW' then 'Сервер -> Мы' when 'WX' then 'Мы -> "
            "Сервер' end, s.sync_time, s.sync_sid, s.ack_sync_time, s.ack_sync_sid, case when "
            "(s.sync_sid<=s.ack_sync_sid) then 'Да' else 'Нет' end ,case when s.package_type  = 'XW'  then  (select "
            "max(received) from mail_messages  where folder_type in (1,2) and senders containing '<'|| (select "
            "MAIN_ADDRESS from db_vars) || '>' )  else (select max(created) from mail_messages  where folder_type in "
            "(3,4) and recipients containing '<'|| (select MAIN_ADDRESS from db_vars) || '>' ) end as last_message "
            "from sync s where s.id_org is null");
    // The left join keeps a subscriber that has no sync row yet: its direction, times and numbers
    // are null, NotAck is 'Нет', and the null package_type falls into the else branch, giving the
    // date of the last outgoing mail. The inner join to ORG, which supplies the name, drops a
    // subscriber without a row there. There is no second half for rows without id_org.
    case 0:
        return QStringLiteral(
            "select sub.id, a.name, sub.tolmar_mail, case s.package_type  when 'WX' then 'Поставщик -> Мы' when "
            "'XW' then 'Мы -> Поставщик' when 'RX' then 'Розница -> Мы' when 'XR' then 'Мы -> Розница'  when 'HX' "
            "then 'Remote MGR -> Мы' when 'XH' then 'Мы -> Remote MGR'  end as UpdateKind, s.sync_time, s.sync_sid, "
            "s.ack_sync_time, s.ack_sync_sid, case when (s.sync_sid<=s.ack_sync_sid) then 'Да' else 'Нет' end as "
            "NotAck ,case when s.package_type in ('WX','RX','HX' )  then (select max(received) from mail_messages  "
            "where folder_type in (1,2) and senders containing '<'||sub.tolmar_mail || '>' )  else (select "
            "max(created) from mail_messages  where folder_type in (3,4) and recipients containing "
            "'<'||sub.tolmar_mail || '>' ) end as last_message from subscriber sub left join sync s on s.id_org = "
            "sub.id inner join ORG a on sub.id = a.ID where sub.isenabled = 1");
    // Mirror image of role 2: 'WR' is outgoing there and looks at max(created), but incoming here
    // and looks at max(received). The direction text and the branch that picks the mail date both
    // test package_type, so a new type has to be entered in both; otherwise its direction is null
    // and its date comes from outgoing mail.
    case 1:
        return QStringLiteral(
            "select sub.id, sub.name, sub.tolmar_mail, case s.package_type when 'WR' then 'Поставщик -> Мы'  when "
            "'RW' then 'Мы -> Поставщик' end as UpdateKind, s.sync_time, s.sync_sid, s.ack_sync_time, "
            "s.ack_sync_sid, case  when (s.sync_sid<=s.ack_sync_sid) then 'Да' else 'Нет' end as NotAck ,case when "
            "s.package_type  = 'WR'   then (select max(received) from mail_messages  where folder_type in (1,2) and "
            "senders containing '<'||sub.tolmar_mail || '>' )   else (select max(created) from mail_messages  where "
            "folder_type in (3,4) and recipients containing '<'||sub.tolmar_mail || '>' ) end as last_message from "
            "subscriber sub join sync s on (s.id_org = sub.ID) where sub.isenabled = 1 union  select 0, 'Kavit "
            "Сервер', (select MAIN_ADDRESS from db_vars), case s.package_type  when 'XR' then 'Сервер -> Мы' when "
            "'RX' then 'Мы -> Сервер' end, s.sync_time, s.sync_sid, s.ack_sync_time, s.ack_sync_sid, case when "
            "(s.sync_sid<=s.ack_sync_sid) then 'Да' else 'Нет' end  ,case when s.package_type  = 'XR'  then (select "
            "max(received) from mail_messages  where folder_type in (1,2) and senders containing '<'|| (select "
            "MAIN_ADDRESS from db_vars) || '>' )  else (select max(created) from mail_messages  where folder_type in "
            "(3,4) and recipients containing '<'|| (select MAIN_ADDRESS from db_vars) || '>') end as last_message "
            "from sync s where s.id_org is null");
    // Only the server is listed. The first half can return nothing because of 1=0; it is there to
    // give the union its column names and to take part in settling the column types, hence the
    // blank strings and the cast null.
    case 3:
        return QStringLiteral(
            "select sub.id, a.name, sub.tolmar_mail,  '                ' as UpdateKind, s.sync_time, s.sync_sid, "
            "s.ack_sync_time, s.ack_sync_sid, '   ' as NotAck ,cast(null as timestamp) as last_message from "
            "subscriber sub join sync s on s.id_org = sub.id join ORG a on sub.id = a.ID where 1=0 union  select "
            "cast(0 as bigint) as id, cast('Kavit Сервер' as varchar(250)) as name, (select MAIN_ADDRESS from "
            "db_vars) as tolmar_mail, case s.package_type  when 'XH' then 'Сервер -> Мы' when 'HX' then 'Мы -> "
            "Сервер' end as UpdateKind, s.sync_time, s.sync_sid, s.ack_sync_time, s.ack_sync_sid, case when "
            "(s.sync_sid<=s.ack_sync_sid) then 'Да' else 'Нет' end  as NotAck ,case when s.package_type  = 'XH'  "
            "then (select max(received) from mail_messages  where folder_type in (1,2)  and senders containing '<'|| "
            "(select MAIN_ADDRESS from db_vars) || '>' )  else (select max(created) from mail_messages  where "
            "folder_type in (3,4)  and recipients containing '<'|| (select MAIN_ADDRESS from db_vars) || '>') end as "
            "last_message from sync s where s.id_org is null");
    default:
        return QString();
    }
}

TSpravElementSyncState::TSpravElementSyncState(QObject *Owner)
    : TkwRefElement(Owner)
{
}

QString TSpravElementSyncState::SQLText() const
{
    // The role is passed as a plain number, so the values of AppSubscriberType have to agree with
    // the case labels in SyncStateSQL.
    return SyncStateSQL(int(AppSubscriberType));
}

TkwFormClass TSpravElementSyncState::GetSelectFormClass() const
{
    return kwFormClass<TSpravSyncStateForm>();
}

// The element class is passed to the base as an argument because a virtual call made while the
// base is being constructed would not reach GetElementClass below. Both places have to name the
// same class.
TSpravSyncStateForm::TSpravSyncStateForm(QObject *Owner)
    : TSpravForm(Owner, kwRefElementClass<TSpravElementSyncState>())
{
    setWindowTitle(QStringLiteral("Статус синхронизации"));
    addSyncColumn(Grid, QStringLiteral("name"), QStringLiteral("Организация"), 200);
    addSyncColumn(Grid, QStringLiteral("tolmar_mail"), QStringLiteral("Email"), 160);
    addSyncColumn(Grid, QStringLiteral("UpdateKind"), QStringLiteral("Направление синхронизации"), 150);
    // The caption means "acknowledged" and agrees with the value 'Да', not with the name of the
    // field.
    addSyncColumn(Grid, QStringLiteral("NotAck"), QStringLiteral("Подтверждено"), 90);
    addSyncColumn(Grid, QStringLiteral("sync_time"), QStringLiteral("Дата последней синхронизации"), 140);
    addSyncColumn(Grid, QStringLiteral("sync_sid"), QStringLiteral("Точка сихр-ции"), 90);
    addSyncColumn(Grid, QStringLiteral("ack_sync_time"), QStringLiteral("Дата подтвержденной синхронизации"), 140);
    addSyncColumn(Grid, QStringLiteral("ack_sync_sid"), QStringLiteral("Подтвержденная точка синхр-ции"), 90);
    addSyncColumn(Grid, QStringLiteral("last_message"), QStringLiteral("Посл. сообщение"), 140);
}

TkwRefElementClass TSpravSyncStateForm::GetElementClass() const
{
    return kwRefElementClass<TSpravElementSyncState>();
}
