#include "documents/tmSpravElementNotifyUnit.h"

#include "documents/tmSpravNotifyUnit.h"

TSpravElementNotify::TSpravElementNotify(QObject *Owner)
    : TkwRefElement(Owner)
{
}

QString TSpravElementNotify::SQLText() const
{
    return QStringLiteral("select * from ") + TableName() + QStringLiteral(" where @@ShowErrors%1=1@");
}

TkwFormClass TSpravElementNotify::GetSelectFormClass() const
{
    return kwFormClass<TtmSpravNotifyForm>();
}
