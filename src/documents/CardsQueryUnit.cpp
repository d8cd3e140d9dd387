#include "documents/CardsQueryUnit.h"

#include "platform/rtl/DateTime.h"

namespace {

QString text(const char16_t *s) { return QString::fromUtf16(s); }

const char16_t *const kKindTexts[] = {
    u"Эта серия найдена в браке у данного производителя",
    u"Эта серия найдена в браке у одного из производителей",
    u"Похожая серия найдена в браке у данного производителя",
    u"Похожая серия найдена в браке у одного из производителей",
    u"Все серии у данного производителя найдены в браке",
};

QString kindCase(int Source)
{
    QString s = QStringLiteral("  ,trim(case fbs.isbadseria      when 0 then NULL ");
    for (int k = 1; k <= 5; ++k)
        s += QStringLiteral("     when %1 then '%2' ").arg(k).arg(text(kKindTexts[k - 1]));
    s += Source == csCards ? text(u"     when 6 then 'Серия с похожим наименованием найдена в браке' ")
                           : text(u"     when 6 then 'Эта серия с похожим наименованием товара найдена в браке' ");
    // The texts differ in length: trimmed, none ends in the blanks of the longest.
    return s + QStringLiteral(" end) as FBSText ");
}

// The columns of the rejection, its letters and the exchange-wide books.
QString badSeriaColumns()
{
    return QStringLiteral(
        " ,bs.seria as BadSeria  ,bs.dateseria as BadSeriaDateDateSeria  ,bs.name as badseria_name "
        " ,bs.form as badseria_form  ,ll.name as BadSeria_LETTER  ,llr.name as BadSeria_LETTER_REPEAL "
        " ,ll.date_doc as BadSeria_Date_Doc  ,llR.date_doc as BadSeria_Date_REPEAL  ,bs.param as BadSeria_Param ");
}

QString cardsSQL()
{
    return QStringLiteral(
               "select cards.*,org.name as name_org_by_id  ,g.code as code  ,p.code as code_producer "
               " ,c.code as code_country  ,s.code as code_certif  ,s2.code as code_analize "
               " ,reg.price registryprice  ,fbs.ISBADSERIA ")
        + kindCase(csCards) + badSeriaColumns()
        + QStringLiteral(
            " ,gx.name as name_tolmar  ,gx.id as id_goods_tolmar  ,g.name as name   ,g.name as name_goods_local "
            " ,px.name as name_producer_tolmar  ,px.id as id_producer_tolmar  ,p.code  as code_producer "
            " ,p.name  as name_producer  ,p.name  as name_producer_local  ,cx.name as name_country_tolmar "
            " ,cx.id as id_country_tolmar  ,c.code  as code_country  ,c.name  as name_country "
            " ,c.name  as name_country_local  ,sx.name as name_certif_tolmar  ,sx.id as id_certif_tolmar "
            " ,s.code  as code_certif  ,s.name  as name_certif  ,s.name  as name_certif_local "
            " ,sx2.name as name_analize_tolmar  ,sx2.id as id_analize_tolmar  ,s2.code  as code_analize "
            " ,s2.name  as name_analize  ,s2.name  as name_analize_local "
            " from cards  left join org on cards.id_org = org.id  join GOODS G on cards.id_goods = g.id "
            " left join PRODUCER P on cards.id_producer = p.id  left join COUNTRY C on p.id_COUNTRY = c.id "
            " left join certif s on cards.id_certif = s.id  left join certif s2 on cards.id_analize = s2.id "
            " left join GOODS_CODES gc on cards.id_GOODS = gc.id "
            " left join GOODS_tolmar gx on gc.id_GOODS_tolmar = gx.id "
            " left join certif_codes sc on cards.id_Certif = sc.id "
            " left join Certif_tolmar sx on sc.id_Certif_tolmar = sx.id "
            " left join certif_codes sc2 on cards.id_analize = sc2.id "
            " left join Certif_tolmar sx2 on sc2.id_Certif_tolmar = sx2.id "
            " left join PRODUCER_CODES pc on cards.id_producer = pc.id "
            " left join producer_tolmar px on pc.id_producer_tolmar = px.id "
            " left join country_tolmar cx on cx.id = px.id_country_tolmar "
            " left join find_in_badSeria(gx.id, px.id, cards.seria,g.name) fbs on 1=1 "
            " left join get_registry_price(gx.id, px.id, cards.date_doc) reg on 1=1 "
            " left join badseria bs on fbs.ID_badseria = bs.id "
            " left join lab_letters ll  on ll.id = bs.id_lab_letters "
            " left join lab_letters llr  on llr.id = bs.id_lab_letters_repeal  ");
}

// INVOICE.ID_ORG holds subscribers, so the organisation is joined on the
// side: an inner join would hide every invoice of a subscriber that is not
// also an organisation.
QString invoicesSQL()
{
    return QStringLiteral(
               "select inv.*,inv.ext_info as doc_reason,org.name as name_org_by_id,org.name as name_org_by_id "
               " ,invr.* ,invr.id  as card  ,cast(null as varchar(30)) as storage "
               " ,g.code as code ,p.code as code_producer ,c.code as code_country ,s.code as code_certif "
               " ,s2.code as code_analize ,reg.price registryprice  ,fbs.ISBADSERIA ")
        + kindCase(csInvoices) + badSeriaColumns()
        + QStringLiteral(
            " ,gx.name as name_tolmar  ,gx.id as id_goods_tolmar  ,g.name   as name_goods_local  "
            " ,px.name as name_producer_tolmar  ,px.id as id_producer_tolmar  ,p.name  as name_producer_local "
            " ,cx.name as name_country_tolmar  ,cx.id as id_country_tolmar  ,c.name   as name_country_local "
            " ,sx.name as name_certif_tolmar  ,sx.id as id_certif_tolmar  ,s.name   as name_certif_local "
            " ,sx2.name as name_analize_tolmar  ,sx2.id as id_analize_tolmar  ,s2.name as name_analize_local "
            " ,g.name,g.form, p.name as name_producer, c.name as name_country,s.name as name_certif, "
            "s2.name as name_analize  ,cast(NULL as varchar(30)) as id_extern "
            " from invoice inv join invoice_rows invr on inv.id = invr.id_invoice "
            " left join org on inv.id_org = org.id "
            " join GOODS G on invr.id_goods = g.id  left join PRODUCER P on invr.id_producer = p.id "
            " left join COUNTRY c on p.id_COUNTRY = c.id  left join certif s on invr.id_certif = s.id "
            " left join certif s2 on invr.id_analize = s2.id "
            " left join GOODS_CODES gc on invr.id_GOODS = gc.id "
            " left join GOODS_tolmar gx on gc.id_GOODS_tolmar = gx.id "
            " left join certif_codes sc on invr.id_Certif = sc.id "
            " left join Certif_tolmar sx on sc.id_Certif_tolmar = sx.id "
            " left join certif_codes sc2 on invr.id_analize = sc2.id "
            " left join Certif_tolmar sx2 on sc2.id_Certif_tolmar = sx2.id "
            " left join PRODUCER_CODES pc on invr.id_producer = pc.id "
            " left join producer_tolmar px on pc.id_producer_tolmar = px.id "
            " left join country_tolmar cx on cx.id = px.id_country_tolmar "
            " left join find_in_badSeria(gx.id, px.id, invr.seria,g.name) fbs on 1=1 "
            " left join get_registry_price(gx.id, px.id, inv.date_doc) reg on 1=1 "
            " left join badseria bs on fbs.ID_badseria = bs.id "
            " left join lab_letters ll  on ll.id = bs.id_lab_letters "
            " left join lab_letters llr  on llr.id = bs.id_lab_letters_repeal  ");
}

// A pattern that finds the text anywhere in a value.
QString anywhere(const QString &t) { return QStringLiteral("%") + t + QStringLiteral("%"); }

kw::Variant dateParam(const QDate &d) { return kw::Variant(kw::TDateTime::fromQDate(d)); }

class Builder
{
public:
    explicit Builder(TCardsStatement &st) : st_(st) {}
    void add(const QString &cond) { st_.SQL += cond; }
    void add(const QString &cond, const QString &name, const kw::Variant &value)
    {
        st_.SQL += cond;
        st_.Params.append({name, value});
    }

private:
    TCardsStatement &st_;
};

}  // namespace

QStringList CardsSourceItems() { return {text(u"Накладные"), text(u"Картотека склада")}; }

QStringList CardsOrderItems()
{
    return {text(u"Код"),
            text(u"Наименование"),
            text(u"Дата,Номер"),
            text(u"Основание"),
            text(u"Номер карточки"),
            text(u"Срок действия сертификата"),
            text(u"Штрих-код"),
            text(u"Производитель"),
            text(u"Срок годности на товар"),
            text(u"Склад, наименование")};
}

QStringList CardsStockItems()
{
    return {text(u"Все"), text(u"Непроданные"), text(u"Нулевые"), text(u"Отрицательные")};
}

QString CardsOrderClause(int Order)
{
    static const char *const columns[] = {" CODE ",   " NAME ",    " DATE_DOC,NUMBER_DOC ", " DOC_REASON ",
                                          " CARD ",   " SROK_CERTIF ", " BARCODE ",         " NAME_PRODUCER ",
                                          " SROK ",   " STORAGE,NAME "};
    if (Order < 0 || Order >= int(std::size(columns)))
        Order = 0;
    return QString::fromLatin1(columns[Order]);
}

QString CardsSourceSQL(int Source) { return Source == csCards ? cardsSQL() : invoicesSQL(); }

TCardsStatement BuildCardsStatement(const TCardsFilter &F)
{
    const bool cards = F.Source == csCards;
    TCardsStatement st;
    st.SQL = CardsSourceSQL(F.Source) + QStringLiteral(" where 1=1 ");
    Builder b(st);
    const QString row = cards ? QStringLiteral("cards.") : QStringLiteral("invr.");
    const QString doc = cards ? QStringLiteral("cards.") : QStringLiteral("inv.");

    if (cards) {
        if (!F.Storage.isEmpty())
            b.add(QStringLiteral(" and cards.storage = :p_storage "), QStringLiteral("p_storage"), F.Storage);
        if (F.Stock == 1)
            b.add(QStringLiteral(" and Quantity >0 "));
        else if (F.Stock == 2)
            b.add(QStringLiteral(" and Quantity =0 "));
        else if (F.Stock == 3)
            b.add(QStringLiteral(" and Quantity <0 "));
    }

    if (F.Producer.Id != 0)
        b.add(QStringLiteral(" and %1id_producer = :p_producer ").arg(row), QStringLiteral("p_producer"),
              kw::Variant(F.Producer.Id));
    else if (!F.Producer.Text.isEmpty())
        b.add(QStringLiteral(" and  upper(p.name) like upper(:p_producername) "), QStringLiteral("p_producername"),
              anywhere(F.Producer.Text));

    if (F.Org.Id != 0)
        b.add(QStringLiteral(" and %1id_org = :p_org ").arg(doc), QStringLiteral("p_org"), kw::Variant(F.Org.Id));
    else if (!F.Org.Text.isEmpty())
        b.add(QStringLiteral(" and upper(org.name) like upper(:p_orgname)"), QStringLiteral("p_orgname"),
              anywhere(F.Org.Text));

    if (F.DateMin.isValid())
        b.add(QStringLiteral(" and %1date_doc >=:p_mindate").arg(doc), QStringLiteral("p_mindate"),
              dateParam(F.DateMin));
    if (F.DateMax.isValid())
        b.add(QStringLiteral(" and %1date_doc <=:p_maxdate").arg(doc), QStringLiteral("p_maxdate"),
              dateParam(F.DateMax));

    if (F.Seria.Item == 1)
        b.add(QStringLiteral(" and %1seria is not null ").arg(row));
    else if (F.Seria.Item == 2)
        b.add(QStringLiteral(" and %1seria is null ").arg(row));
    else if (F.Seria.Item < 0 && !F.Seria.Text.isEmpty())
        b.add(QStringLiteral(" and upper(%1seria) like upper(:p_seria)").arg(row), QStringLiteral("p_seria"),
              F.Seria.Text);

    if (!F.Card.isEmpty())
        b.add(cards ? QStringLiteral(" and  cards.card like  :p_card") : QStringLiteral(" and  invr.id like  :p_card"),
              QStringLiteral("p_card"), F.Card);

    const std::pair<const TCardsChoice *, const char *> choices[] = {
        {&F.Barcode, "barcode"}, {&F.Certif, "certif"}, {&F.Analize, "analize"},
        {&F.Regn, "regn"},       {&F.Tamog, "Tamog"},
    };
    for (const auto &[choice, column] : choices) {
        const QString col = QString::fromLatin1(column);
        if (choice->Item == 1)
            b.add(QStringLiteral(" and %1%2 is not null ").arg(row, col));
        else if (choice->Item == 2)
            b.add(QStringLiteral(" and %1%2 is null ").arg(row, col));
        else if (choice->Item < 0 && !choice->Text.isEmpty())
            b.add(QStringLiteral(" and %1%2 like  :p_%2").arg(row, col), QStringLiteral("p_") + col, choice->Text);
    }

    if (F.Recepted == 1 || F.Recepted == 2)
        b.add(QStringLiteral(" and g.isrecepted = %1").arg(F.Recepted == 1 ? 1 : 0));
    if (F.LiveNeed == 1 || F.LiveNeed == 2)
        b.add(QStringLiteral(" and g.isliveneed = %1").arg(F.LiveNeed == 1 ? 1 : 0));

    if (!F.NumberDoc.isEmpty())
        b.add(QStringLiteral(" and %1number_doc like  :p_numberdoc").arg(doc), QStringLiteral("p_numberdoc"),
              F.NumberDoc);
    if (F.Srok.isValid())
        b.add(QStringLiteral(" and %1srok >=:p_srok").arg(row), QStringLiteral("p_srok"), dateParam(F.Srok));
    if (F.SrokCertif.isValid())
        b.add(QStringLiteral(" and %1srok_certif >=:p_srok_certif").arg(row), QStringLiteral("p_srok_certif"),
              dateParam(F.SrokCertif));

    // The kinds switched on are alternatives: a row meets one kind only.
    if (F.BadAll) {
        b.add(QStringLiteral(" and fbs.isbadseria >0 "));
    } else {
        QStringList kinds;
        for (int k = 0; k < int(F.BadKinds.size()); ++k)
            if (F.BadKinds[k])
                kinds << QString::number(k + 1);
        if (!kinds.isEmpty())
            b.add(QStringLiteral(" and fbs.isbadseria in (%1) ").arg(kinds.join(QLatin1Char(','))));
    }

    const QString badDate = F.BadDateKind == 1 ? QStringLiteral("date_reg") : QStringLiteral("date_doc");
    if (F.BadDateMin.isValid())
        b.add(QStringLiteral(" and ll.%1  >=:p_datebadmin").arg(badDate), QStringLiteral("p_datebadmin"),
              dateParam(F.BadDateMin));
    if (F.BadDateMax.isValid())
        b.add(QStringLiteral(" and ll.%1  <=:p_datebadmax").arg(badDate), QStringLiteral("p_datebadmax"),
              dateParam(F.BadDateMax));

    if (F.Letter.Id != 0)
        b.add(QStringLiteral(" and ll.id = :p_ll "), QStringLiteral("p_ll"), kw::Variant(F.Letter.Id));
    else if (!F.Letter.Text.isEmpty())
        b.add(QStringLiteral(" and upper(ll.name) like upper(:p_ll_name) "), QStringLiteral("p_ll_name"),
              anywhere(F.Letter.Text));

    static const char *const registered[CardsRegisterCount] = {"gx", "px", "cx", "sx", "sx2"};
    for (int i = 0; i < CardsRegisterCount; ++i) {
        if (F.Registered[i] == 1)
            b.add(QStringLiteral(" and %1.id is not null").arg(QLatin1String(registered[i])));
        else if (F.Registered[i] == 2)
            b.add(QStringLiteral(" and %1.id is null").arg(QLatin1String(registered[i])));
    }

    st.SQL += QStringLiteral(" order by ") + CardsOrderClause(F.Order);
    return st;
}
