// The list of updates over the embedded database of the schema, offscreen. Rows
// written by a received package are written the way the package applier writes
// them (its transaction marked with the sender); fixed dates are set with the
// time-keeping triggers switched off for the fixture.
#include "app/DMTestSupport.h"

#include "app/tmIniUnit.h"
#include "integration/ShowUpdatesUnit.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/Format.h"
#include "platform/widgets/VirtualStringTree.h"
#include "support/QStringPrint.h"

#include <QComboBox>
#include <QStatusBar>

using apptest::exec;
using kw::Variant;

namespace {

QString u8(const char *s) { return QString::fromUtf8(s); }

TDateTime at(int month, int day, int hour)
{
    return TDateTime(TDateTime::encodeDate(2026, month, day).value() + hour / 24.0);
}

}  // namespace

class ShowUpdatesTest : public apptest::DMTest
{
protected:
    void SetUp() override
    {
        DMTest::SetUp();
        const QString insert = QStringLiteral("insert into subscriber (id, name, tolmar_mail, subscriber_type, "
                                              "isenabled) values (?, ?, ?, 1, 1)");
        exec(*other, insert, {1002, u8("Аптека №1"), QStringLiteral("a1@example.ru")});
        exec(*other, insert, {1003, u8("\"Луч\" аптека"), QStringLiteral("luch@example.ru")});
        connectDM();
    }
    void TearDown() override
    {
        form.reset();
        DMTest::TearDown();
    }

    // Switches the time-keeping triggers off, so a fixture can write its own dates.
    void fixedDates()
    {
        for (const char *t : {"PREQ_REGDT", "PREQ_ROWS_REGDT", "PREQ_REGDT_EXTERN", "PREQ_ROWS_REGDT_EXTERN",
                              "DEFECT_REGDT_EXTERN", "INVOICE_REGDT", "INVOICE_ROWS_REGDT"})
            exec(*other, QStringLiteral("alter trigger %1 inactive").arg(QString::fromLatin1(t)));
    }
    void request(qint64 id, qint64 org, TDateTime dt, TDateTime other_, TDateTime rowDt, TDateTime rowOther)
    {
        const auto v = [](TDateTime d) { return d.value() == 0 ? Variant::null() : Variant(d); };
        exec(*other, QStringLiteral("insert into preq (id, id_org, regdt, regdt_extern) values (?, ?, ?, ?)"),
             {id, org, v(dt), v(other_)});
        exec(*other, QStringLiteral("insert into preq_rows (id, id_preq, regdt, regdt_extern) values (?, ?, ?, ?)"),
             {id * 10, id, v(rowDt), v(rowOther)});
    }
    // Writes as the package applier does: the transaction carries the sender.
    void asPackage(const QString &sql, const QList<Variant> &params = {})
    {
        kw::fb::Transaction tr(other.get(), apptest::writeWords());
        tr.start();
        kw::fb::Query q(other.get(), &tr);
        q.setSQL(QStringLiteral("select rdb$set_context('USER_TRANSACTION', 'STID', '1002') from rdb$database"));
        q.execQuery();
        q.close();
        q.setSQL(sql);
        for (int i = 0; i < params.size(); ++i)
            q.setParam(i, params[i]);
        q.execQuery();
        q.close();
        tr.commit();
    }

    TShowUpdatesForm &open(int group = 0)
    {
        form = std::make_unique<TShowUpdatesForm>();
        form->EditGroup->setCurrentIndex(group);
        form->ActionOpenExecute();
        return *form;
    }
    // "name|DT|DT_OTHER" of every node, children indented by two blanks.
    QStringList lines()
    {
        QStringList out;
        TVirtualStringTree *t = form->Tree;
        for (TVirtualNode *n = t->GetFirst(); n; n = t->GetNext(n))
            out << QString(t->GetNodeLevel(n) * 2, QLatin1Char(' ')) + t->GetText(n, 0) + u'|' + t->GetText(n, 1) +
                       u'|' + t->GetText(n, 2);
        return out;
    }
    TVirtualNode *node(const QString &name, int level)
    {
        TVirtualStringTree *t = form->Tree;
        for (TVirtualNode *n = t->GetFirst(); n; n = t->GetNext(n))
            if (t->GetNodeLevel(n) == level && t->GetText(n, 0) == name)
                return n;
        return nullptr;
    }
    bool navy(TVirtualNode *n)
    {
        TVSTPaintTextParams p;
        p.Node = n;
        p.Color = Qt::black;
        form->Tree->OnPaintText(form->Tree, p);
        return p.Color == QColor(0, 0, 128);
    }
    static QString text(TDateTime d) { return kw::dateTimeToStr(d); }

    std::unique_ptr<TShowUpdatesForm> form;
};

// An empty database: every kind, no dates, no organisations.
TEST_F(ShowUpdatesTest, WithoutInvoicesTheKindHasNoDatesAndNoChildren)
{
    open(0);
    const QStringList l = lines();
    EXPECT_TRUE(l.contains(u8("Созданы накладные||"))) << (l.join('\n')).toStdString();
    EXPECT_EQ(l.size(), 7) << (l.join('\n')).toStdString();
    for (const QString &line : l)
        EXPECT_FALSE(line.startsWith(u' ')) << (line).toStdString();
    TVirtualNode *n = node(u8("Созданы накладные"), 0);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(form->Tree->GetFirstChild(n), nullptr);
    EXPECT_EQ(form->FibDS->Active(), false);
    EXPECT_EQ(form->CDS->GetIndexNames(),
              (QStringList{QStringLiteral("ORG_DT_INDEX"), QStringLiteral("CODE_INDEX"), QStringLiteral("ORG_INDEX")}));
}

// A request that came in a package today: the kind row and the organisation node
// carry the partner's date and are painted navy; an older change is not.
TEST_F(ShowUpdatesTest, ARequestFromAPackageTodayPaintsTheKindAndTheOrganisation)
{
    asPackage(QStringLiteral("insert into preq (id, id_org) values (500, 1002)"));
    asPackage(QStringLiteral("insert into preq_rows (id, id_preq) values (5001, 500)"));
    exec(*other, QStringLiteral("insert into defect (id, id_org) values (1, 1003)"));  // made here
    EXPECT_EQ(count(QStringLiteral("select count(*) from defect where regdt_extern is null")), 1);

    open(0);
    TVirtualNode *kind = node(u8("Получены заявки"), 0);
    TVirtualNode *org = node(u8("Аптека №1"), 1);
    ASSERT_NE(kind, nullptr);
    ASSERT_NE(org, nullptr);
    EXPECT_EQ(org->Parent, kind);
    EXPECT_FALSE(form->Tree->GetText(kind, 2).isEmpty());
    EXPECT_FALSE(form->Tree->GetText(org, 2).isEmpty());
    EXPECT_TRUE(navy(kind));
    EXPECT_TRUE(navy(org));
    // The defect list made here has no partner date.
    TVirtualNode *defect = node(u8("\"Луч\" аптека"), 1);
    ASSERT_NE(defect, nullptr);
    EXPECT_TRUE(form->Tree->GetText(defect, 2).isEmpty());

    TDM::Today = [] { return TDateTime(TDateTime::now().value() + 1); };
    EXPECT_FALSE(navy(kind));
    EXPECT_FALSE(navy(org));
}

// Grouped by organisation: the organisation node takes the latest dates of its rows,
// also a partner date that only its second row has; switching the grouping uses the
// copy, not a new statement; the grouping is remembered.
TEST_F(ShowUpdatesTest, OrganisationsCarryTheLatestDatesOfTheirRows)
{
    fixedDates();
    request(500, 1002, at(3, 1, 10), at(3, 1, 9), at(3, 1, 11), TDateTime());
    exec(*other, QStringLiteral("insert into defect (id, id_org, regdt, regdt_extern) values (1, 1002, ?, ?)"),
         {Variant(at(2, 1, 8)), Variant(at(3, 5, 12))});
    request(600, 1003, at(2, 20, 10), TDateTime(), at(2, 20, 10), TDateTime());

    open(1);
    EXPECT_EQ(lines().mid(7), (QStringList{
                                  u8("Аптека №1|") + text(at(3, 1, 11)) + u'|' + text(at(3, 5, 12)),
                                  u8("  Получены заявки|") + text(at(3, 1, 11)) + u'|' + text(at(3, 1, 9)),
                                  u8("  Дефектура|") + text(at(2, 1, 8)) + u'|' + text(at(3, 5, 12)),
                                  u8("\"Луч\" аптека|") + text(at(2, 20, 10)) + u'|',
                                  u8("  Получены заявки|") + text(at(2, 20, 10)) + u'|',
                              }))
        << (lines().join('\n')).toStdString();

    // New data is not read by a switch of the grouping.
    request(700, 1003, at(4, 1, 10), TDateTime(), at(4, 1, 10), TDateTime());
    form->EditGroup->setCurrentIndex(0);
    const QStringList byType = lines();
    EXPECT_FALSE(byType.join('\n').contains(text(at(4, 1, 10))));
    // Kinds latest first, each followed by its organisations, latest first.
    const int requests = int(byType.indexOf(u8("Получены заявки|") + text(at(3, 1, 11)) + u'|' + text(at(3, 1, 9))));
    ASSERT_GE(requests, 0) << (byType.join('\n')).toStdString();
    EXPECT_EQ(requests, 0) << (byType.join('\n')).toStdString();
    EXPECT_EQ(byType.mid(1, 2), (QStringList{u8("  Аптека №1|") + text(at(3, 1, 11)) + u'|' + text(at(3, 1, 9)),
                                             u8("  \"Луч\" аптека|") + text(at(2, 20, 10)) + u'|'}));
    form->ActionOpenExecute();
    EXPECT_TRUE(lines().join('\n').contains(text(at(4, 1, 10))));

    form.reset();
    EXPECT_EQ(AppIniFile()->ReadInteger(QStringLiteral("TShowUpdatesForm"), QStringLiteral("editgroup"), -1), 0);
    AppIniFile()->WriteInteger(QStringLiteral("TShowUpdatesForm"), QStringLiteral("editgroup"), 1);
    TShowUpdatesForm again;
    EXPECT_EQ(again.EditGroup->currentIndex(), 1);
}

// A refusal is listed under the organisation whose request it refuses.
TEST_F(ShowUpdatesTest, RefusalsAppearUnderTheOrganisationOfTheRequest)
{
    exec(*other, QStringLiteral("insert into preq (id, id_org) values (500, 1003)"));
    exec(*other, QStringLiteral("insert into preq_rows (id, id_preq) values (5001, 500)"));
    exec(*other, QStringLiteral("insert into preq (id, id_org) values (600, 1002)"));
    exec(*other, QStringLiteral("insert into preq_rows (id, id_preq) values (6001, 600)"));
    exec(*other, QStringLiteral("insert into reject (id, id_preq_rows, quantity) values (1, 5001, 2)"));
    open(0);
    TVirtualNode *kind = node(u8("Отказы"), 0);
    ASSERT_NE(kind, nullptr);
    TVirtualNode *child = form->Tree->GetFirstChild(kind);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(form->Tree->GetText(child, 0), u8("\"Луч\" аптека"));
    EXPECT_EQ(form->Tree->GetNextSibling(child), nullptr);
}

// Typing searches names from their first letter or digit; the status bar shows the
// text while the search runs and is cleared when it ends.
TEST_F(ShowUpdatesTest, IncrementalSearchSkipsLeadingCharactersThatAreNoLetters)
{
    exec(*other, QStringLiteral("insert into defect (id, id_org) values (1, 1003)"));
    exec(*other, QStringLiteral("insert into defect (id, id_org) values (2, 1002)"));
    open(1);
    form->Tree->keyboardSearch(QStringLiteral("л"));
    form->Tree->keyboardSearch(QStringLiteral("У"));
    TVirtualNode *f = form->Tree->FocusedNode();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(form->Tree->GetText(f, 0), u8("\"Луч\" аптека"));
    EXPECT_EQ(form->StatusBar->currentMessage(), u8("Поиск : лУ"));
    EXPECT_EQ(form->Tree->IncrementalSearchTimeout, 3000);
    form->Tree->EndIncrementalSearch();
    EXPECT_TRUE(form->StatusBar->currentMessage().isEmpty());
}

// A database error while reading reaches the caller; the tree keeps what it showed.
TEST_F(ShowUpdatesTest, ADatabaseErrorKeepsTheTree)
{
    exec(*other, QStringLiteral("insert into defect (id, id_org) values (1, 1003)"));
    open(0);
    const QStringList before = lines();
    dm->DB->close();
    EXPECT_ANY_THROW(form->ActionOpenExecute());
    EXPECT_EQ(lines(), before);
    form->EditGroup->setCurrentIndex(1);  // nothing to rebuild from
    EXPECT_EQ(lines(), before);
}
