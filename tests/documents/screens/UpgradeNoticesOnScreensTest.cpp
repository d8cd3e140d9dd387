// The notices of a real upgrade read whole at the sizes clerks' screens have
// (the offscreen platform configured with two-screens.json: 1024 x 768 at the
// left, 1280 x 1024 at the right): each pop-up holds its whole text with the
// lines broken between words, the pop-ups stacked stay on the screen without
// covering each other, and the notifications window shows a long message whole.
//
// The database is a pharmacy of the previous schema that received price lists
// from two wholesalers (one of them with a long name) and a list whose
// publisher cannot be told; the program's own upgrade of an embedded file
// brings it to the current schema and writes the notices.
#include "app/DMTestSupport.h"

#include "app/DatabaseSchemaUnit.h"
#include "app/NotifyFormUnit.h"
#include "app/UserProgramUnit.h"
#include "core/kwFormSaver.h"
#include "core/kwGraphics.h"
#include "core/kwShowHintUnit.h"
#include "documents/tmSpravNotifyUnit.h"
#include "platform/fb/SchemaScripts.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/Dialogs.h"
#include "support/TestPaths.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Runs before main() creates the application, so the offscreen platform starts
// with two screens whatever the caller's environment says.
const bool kTwoScreens = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile="
                                   + QFile::encodeName(kw::test::sourceDir() + "/tests/core/screens/two-screens.json"));
    return true;
}();

const QString kLongName =
    QStringLiteral("Общество с ограниченной ответственностью «Южная фармацевтическая оптовая компания»");

// Normalised as the alert and the window show a message.
QString lines(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

QList<TDesktopAlert *> notifyAlerts()
{
    QList<TDesktopAlert *> list;
    TNotifyDesktopAlertStack *stack = GetNotifyManager()->AlertStack();
    for (int i = 0; i < stack->Count(); ++i)
        if (TDesktopAlert *a = stack->Item(i); a && !a->Closing())
            list << a;
    return list;
}

// Whether the alert shows every word of its text: the lines broken between
// words at the label's width take no more room than the label has, the label
// lies inside the text's area and the area inside the window, and nothing
// scrolls. Says what does not hold.
::testing::AssertionResult showsWhole(TDesktopAlert *a)
{
    const QLabel *label = a->MessageLabel();
    if (!label->wordWrap())
        return ::testing::AssertionFailure() << "the lines do not break";
    const QRect block = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 1 << 20),
                                                          Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                                                          a->MessageText());
    const QRect area = a->MessageArea();
    if (a->TextScrolls() || block.height() > label->height() || block.width() > label->width() ||
        label->height() > area.height() || label->width() > area.width() || !a->rect().contains(area))
        return ::testing::AssertionFailure()
               << "window " << a->width() << "x" << a->height() << ", text area " << area.width() << "x"
               << area.height() << ", label " << label->width() << "x" << label->height() << ", text "
               << block.width() << "x" << block.height() << (a->TextScrolls() ? ", scrolls" : "");
    return ::testing::AssertionSuccess();
}

struct Screen
{
    const char *name;
    QRect geometry;
};

std::string screenName(const ::testing::TestParamInfo<Screen> &info)
{
    return info.param.name;
}

}  // namespace

class UpgradeNoticesOnScreens : public kw::test::TempDirTest, public ::testing::WithParamInterface<Screen>
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::screens().size() < 2)
            GTEST_SKIP() << "needs the two-screen offscreen configuration";
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file(QStringLiteral("prog"))));
        // Window placements go to this test's folder, not to an earlier test's.
        kw::detail::resetFormPlacements();
        FreeAppIniFile();
        apptest::resetHooks();
        kw::detail::setAlertAnimationSteps(0);
        AppIniFile()->SetShowNotifyOnlyErrors(false);
        // A window nobody expected fails the test instead of waiting.
        kw::widgets::setDefaultModalAnswer([](QDialog *d) {
            ADD_FAILURE() << "unexpected window: " << d->windowTitle().toStdString();
            d->done(mrCancel);
        });
        // The main window fills the screen of the case.
        mainWindow = std::make_unique<QWidget>();
        mainWindow->setGeometry(GetParam().geometry);
        mainWindow->show();
        kw::widgets::setMainForm(mainWindow.get());
        ASSERT_EQ(GetMainFormWorkArea(), GetParam().geometry);
        upgradedPharmacy();
        dm = std::make_unique<TDM>();
        dm->DB->setDatabaseName(path);
        dm->DB->setUserName(DefaultTechnicalUserName());
        dm->DB->setRestoreWait(-1);
        dm->DB->open();
    }
    void TearDown() override
    {
        FreeNotifyManager();
        CloseHints();
        kw::widgets::clearModalAnswers();
        dm.reset();
        kw::widgets::setMainForm(nullptr);
        mainWindow.reset();
        kw::detail::setAlertAnimationSteps(30);
        apptest::resetHooks();
        FreeAppIniFile();
        kw::detail::resetFormPlacements();
        SetProgramFileNameForSettings(QString());
    }

    // The pharmacy of the previous schema with its three price lists, upgraded.
    void upgradedPharmacy()
    {
        path = tmp.file(QStringLiteral("pharmacy.fdb"));
        kw::fb::Database db;
        db.setDatabaseName(path);
        db.setUserName(DefaultTechnicalUserName());
        db.setRestoreWait(-1);
        const int previous =
            kw::fb::schemaScripts(kw::test::sourceDir() + QStringLiteral("/db/schema")).last().number - 1;
        kw::fb::createSchemaDatabase(db, kw::test::earlierSchema(tmp, QStringLiteral("previous"), previous));
        db.open();
        const QStringList rows = {
            QStringLiteral("update db_vars set my_id = 1002"),
            QStringLiteral("insert into subscriber (id, name, subscriber_type) values (1001, 'Склад «Север»', 2)"),
            QStringLiteral("insert into subscriber (id, name, subscriber_type) values (1005, '%1', 2)").arg(kLongName),
            QStringLiteral("insert into subscriber (id, name, subscriber_type) values (1002, 'Аптека №1', 1)"),
            QStringLiteral("insert into subscriber (id, name, subscriber_type) values (1003, 'Аптека №2', 1)"),
            QStringLiteral("insert into prices_header (id, code, can_use) values (2031, 'ОСН', 1)"),
            QStringLiteral("insert into prices_header (id, code, can_use, id_client) values (2032, 'КЛ-1002', 1, 1002)"),
            QStringLiteral("insert into prices_header (id, code, can_use) values (2033, 'ДЕНЬ', 1)"),
            QStringLiteral("insert into prices (id, id_prices_header, price) values (20311, 2031, 10)"),
            QStringLiteral("insert into prices (id, id_prices_header, price) values (20321, 2032, 20)"),
            QStringLiteral("insert into prices (id, id_prices_header, price) values (20331, 2033, 30)"),
            // The pharmacy's requests name which wholesaler a list came from.
            QStringLiteral("insert into preq (id, code, id_org) values (1, 'З-1', 1001)"),
            QStringLiteral("insert into preq_rows (id, id_preq, id_prices, quantity) values (11, 1, 20311, 1)"),
            QStringLiteral("insert into preq (id, code, id_org) values (2, 'З-2', 1005)"),
            QStringLiteral("insert into preq_rows (id, id_preq, id_prices, quantity) values (21, 2, 20321, 1)"),
            QStringLiteral("execute procedure save_package_sync_time ('WR', 1001, 1, 100, current_timestamp)"),
            QStringLiteral("execute procedure save_package_sync_time ('WR', 1005, 1, 200, current_timestamp)"),
        };
        for (const QString &sql : rows)
            apptest::exec(db, sql);
        db.close();
        const TSchemaCheckResult r =
            CheckDatabaseSchema(db, kw::test::sourceDir() + QStringLiteral("/db/schema"));
        ASSERT_FALSE(r.Applied.isEmpty());
        db.open();
        notices = apptest::value(db, QStringLiteral("select count(*) from notify_logs where regdt_read is null"))
                      .toInt();
        db.close();
    }

    QString message(qint64 id)
    {
        return apptest::value(*dm->DB, QStringLiteral("select msg from notify_logs where id = ?"), {id}).toString();
    }

    QString path;
    int notices = 0;
    std::unique_ptr<QWidget> mainWindow;
    std::unique_ptr<TDM> dm;
};

// One at a time, as the program shows them: each pop-up holds its whole text
// inside the screen, among them the two that were cut before (the list the
// wholesaler with the long name got, and which wholesalers are asked again
// for a list whose publisher is not known).
TEST_P(UpgradeNoticesOnScreens, EachNoticeShowsWholeInItsPopUp)
{
    const QRect wa = GetMainFormWorkArea();
    ASSERT_EQ(notices, 4);  // the upgrade and three changes of hands
    QStringList seen;
    for (int i = 0; i < notices; ++i) {
        GetNotifyManager()->ShowLastNotify(1);
        const QList<TDesktopAlert *> shown = notifyAlerts();
        ASSERT_EQ(shown.size(), 1) << i;
        TDesktopAlert *a = shown[0];
        SCOPED_TRACE(a->MessageText().toStdString());
        EXPECT_TRUE(wa.contains(a->geometry())) << a->x() << "," << a->y() << " " << a->width() << "x" << a->height();
        EXPECT_LE(a->width(), wa.width() / 2);
        EXPECT_LE(a->height(), wa.height() / 3);
        EXPECT_TRUE(showsWhole(a));
        // No taller than its text: less than a line left empty below it.
        const QRect block = a->MessageLabel()->fontMetrics().boundingRect(
            QRect(0, 0, a->MessageLabel()->width(), 1 << 20), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
            a->MessageText());
        if (a->height() > TNotifyManager::DefaultAlertHeight)
            EXPECT_LT(a->MessageArea().height() - block.height(), a->MessageLabel()->fontMetrics().lineSpacing());
        seen << a->MessageText();
        a->CloseNow();
    }
    const QString publishers = seen.filter(QStringLiteral("принадлежат поставщику ") + kLongName).value(0);
    EXPECT_TRUE(publishers.contains(QStringLiteral("(1005), который их прислал: 2032 «КЛ-1002».")))
        << publishers.toStdString();
    const QString unknown = seen.filter(QStringLiteral("не известен: 2033 «ДЕНЬ»")).value(0);
    EXPECT_TRUE(unknown.contains(QStringLiteral("(его заголовок)"))) << unknown.toStdString();
    EXPECT_TRUE(unknown.contains(QStringLiteral("Склад «Север» (1001), ") + kLongName +
                                 QStringLiteral(" (1005) будут запрошены повторно")))
        << unknown.toStdString();
    EXPECT_EQ(seen.filter(QStringLiteral("Склад «Север» (1001), который их прислал: 2031 «ОСН».")).size(), 1);
}

// All at once: the column stays inside the screen, no pop-up covers another,
// each shows its whole text, and a row whose pop-up would not fit waits unread.
TEST_P(UpgradeNoticesOnScreens, StackedPopUpsStayOnTheScreenApart)
{
    const QRect wa = GetMainFormWorkArea();
    GetNotifyManager()->ShowLastNotify(notices);
    const QList<TDesktopAlert *> shown = notifyAlerts();
    ASSERT_FALSE(shown.isEmpty());
    int column = 0;
    for (TDesktopAlert *a : shown) {
        SCOPED_TRACE(a->MessageText().toStdString());
        column += a->height();
        EXPECT_TRUE(wa.contains(a->geometry())) << a->x() << "," << a->y() << " " << a->width() << "x" << a->height();
        EXPECT_TRUE(showsWhole(a));
        for (TDesktopAlert *b : shown)
            if (b != a)
                EXPECT_FALSE(a->geometry().intersects(b->geometry()));
    }
    EXPECT_LE(column, wa.height());
    EXPECT_EQ(apptest::value(*dm->DB, QStringLiteral("select count(*) from notify_logs where regdt_read is null"))
                  .toInt(),
              notices);
    // Closing them shows the rest, each whole.
    int closed = 0;
    while (!notifyAlerts().isEmpty() && closed < 2 * notices) {
        notifyAlerts()[0]->CloseNow();
        ++closed;
        GetNotifyManager()->ShowLastNotify(1);
        for (TDesktopAlert *a : notifyAlerts())
            EXPECT_TRUE(showsWhole(a)) << a->MessageText().toStdString();
    }
    EXPECT_EQ(closed, notices);
}

// The notifications window: the current row's message whole below the list,
// following the row, with no scrolling needed for the upgrade's notices.
TEST_P(UpgradeNoticesOnScreens, NotificationsWindowShowsTheLongMessageWhole)
{
    auto *f = new TtmSpravNotifyForm(nullptr);
    f->move(GetMainFormWorkArea().topLeft());
    f->show();
    QApplication::processEvents();
    EXPECT_TRUE(GetMainFormWorkArea().contains(f->frameGeometry())) << f->width() << "x" << f->height();
    auto *view = f->findChild<QPlainTextEdit *>(QStringLiteral("MessageView"));
    ASSERT_NE(view, nullptr) << "no pane with the whole message";
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(view->isReadOnly());
    const QList<qint64> ids = [&] {
        QList<qint64> out;
        f->Table->FetchAll();
        for (f->Table->First(); !f->Table->Eof(); f->Table->Next())
            out << f->Table->FieldByName(QStringLiteral("ID")).AsLargeInt();
        return out;
    }();
    ASSERT_EQ(ids.size(), notices);
    for (qint64 id : ids) {
        ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), kw::Variant(id)));
        QApplication::processEvents();
        const QString text = lines(message(id));
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(view->toPlainText(), text);
        EXPECT_EQ(view->verticalScrollBar()->maximum(), 0) << "the pane needs scrolling";
        EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
    }
    delete f;
}

INSTANTIATE_TEST_SUITE_P(TwoScreens, UpgradeNoticesOnScreens,
                         ::testing::Values(Screen{"At1024x768", QRect(0, 0, 1024, 768)},
                                           Screen{"At1280x1024", QRect(1024, 0, 1280, 1024)}),
                         screenName);
