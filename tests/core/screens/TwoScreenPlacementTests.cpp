// Placements on a desktop of two screens (the offscreen platform configured
// with two-screens.json: 1024 x 768 at the left, 1280 x 1024 at the right).
#include "core/SettingsFolderUnit.h"
#include "core/kwConfirmUnit.h"
#include "core/kwFormSaver.h"
#include "core/kwGraphics.h"
#include "core/kwMessageUnit.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/Dialogs.h"
#include "platform/os/IniFiles.h"
#include "support/PortableProgram.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMap>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs before main() creates the application, so the offscreen platform starts
// with two screens whatever the caller's environment says.
const bool kTwoScreens = [] {
    // encodeName turns the path into the byte form that file names use, which fits because qputenv
    // takes raw bytes rather than a QString.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile="
                                   + QFile::encodeName(kw::test::sourceDir() + "/tests/core/screens/two-screens.json"));
    // Nothing reads the value. A namespace-scope constant needs an initialiser, and that is what
    // gets the lambda run during static initialisation.
    return true;
}();

// Gives each test its own program folder under the temporary directory, so placements stored by
// one test cannot be picked up by another.
class TwoScreens : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        // A skip here also skips the test body, but GoogleTest still calls TearDown, so TearDown
        // must cope with a SetUp that stopped at this point.
        if (QGuiApplication::screens().size() < 2)
            GTEST_SKIP() << "needs the two-screen offscreen configuration";
        // The settings location is switched before the placements are reset, so whatever is read
        // after the reset belongs to the temporary folder.
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file(QStringLiteral("kavit-whs"))));
        kw::detail::resetFormPlacements();
    }
    void TearDown() override
    {
        kw::detail::resetFormPlacements();
        SetProgramFileNameForSettings(QString());
    }
};

}  // namespace

// Two forms with the same object name live one after the other: the first leaves its placement
// behind, the second has to pick it up.
TEST_F(TwoScreens, WindowOnTheSecondScreenReopensThere)
{
    {
        QWidget form;
        form.setObjectName(QStringLiteral("TStockForm"));
        new TkwFormSaver(&form);
        form.show();
        // With the left screen 1024 wide, x = 1500 lies on the right one, and the whole 400 x 300
        // window fits there. Its centre, about (1699, 349), is what the screenAt check below looks
        // up.
        form.setGeometry(1500, 200, 400, 300);
        form.close();
    }
    // Resetting between the two forms means the second one cannot rely on placements remembered
    // from the first; they have to come from storage.
    kw::detail::resetFormPlacements();
    QWidget form;
    form.setObjectName(QStringLiteral("TStockForm"));
    // A start geometry unlike the stored one, so the comparison below passes only if showing the
    // form really applies the placement.
    form.setGeometry(10, 10, 200, 100);
    new TkwFormSaver(&form);
    form.show();
    EXPECT_EQ(form.geometry(), QRect(1500, 200, 400, 300));
    EXPECT_EQ(QGuiApplication::screenAt(form.geometry().center())->name(), QStringLiteral("right"));
}

// The place that is kept is the form's own: a stored rectangle reaching beyond the desktop is not
// applied.
TEST_F(TwoScreens, WindowStraddlingPastTheDesktopKeepsItsPlace)
{
    {
        // The placement is written straight to the file, under the form's object name as section,
        // because no saver has run yet. The block ends the ini object before the form is created.
        TMemIniFile ini(kw::detail::formPlacementsFileName());
        // The desktop ends at 1024 + 1280 = 2304, while this window would run from 2200 to 2600,
        // so its right part has no screen under it.
        ini.WriteInteger(QStringLiteral("TStockForm"), QStringLiteral("Left"), 2200);
        ini.WriteInteger(QStringLiteral("TStockForm"), QStringLiteral("Top"), 100);
        ini.WriteInteger(QStringLiteral("TStockForm"), QStringLiteral("Width"), 400);
        ini.WriteInteger(QStringLiteral("TStockForm"), QStringLiteral("Height"), 300);
        // TMemIniFile holds writes in memory until UpdateFile puts them on disk.
        ini.UpdateFile();
    }
    QWidget form;
    form.setObjectName(QStringLiteral("TStockForm"));
    form.setGeometry(10, 20, 200, 100);
    auto *saver = new TkwFormSaver(&form);
    form.show();
    EXPECT_EQ(form.geometry(), QRect(10, 20, 200, 100));
    saver->Enabled = false;
}

// TJournal has nothing stored in this test's fresh folder, so the geometry comes from the default
// that CheckMDI selects, not from a saved placement.
TEST_F(TwoScreens, LargeDefaultSizeOnA1024By768Area)
{
    // The expected rectangle is worked out from a 1024 x 768 area, so the test stops at once if
    // the work area differs.
    const QRect wa = GetMainFormWorkArea();
    ASSERT_EQ(wa.size(), QSize(1024, 768));
    QWidget form;
    form.setObjectName(QStringLiteral("TJournal"));
    form.resize(200, 100);
    auto *saver = new TkwFormSaver(&form);
    saver->CheckMDI = true;
    form.show();
    // The default is three quarters of the area, 768 x 576, centred: left (1024 - 768) / 2 = 128,
    // top (768 - 576) / 2 = 96. The 200 x 100 set above is overridden.
    EXPECT_EQ(form.geometry(), QRect((1024 - 768) / 2, (768 - 576) / 2, 768, 576));
    saver->Enabled = false;
}

// Long messages wrap to the screen they are on: on the 1024 x 768 screen the window stays
// inside the screen less 100 pixels and shows every line whole, with no sideways scrolling;
// on the wider screen the same text takes more of its width. Questions do the same.
TEST_F(TwoScreens, LongMessagesWrapToTheScreenTheyAreOn)
{
    const QString texts[] = {
        QStringLiteral("Передача дефектуры в торговую программу не выполнена: команда передачи не задана (окно "
                       "«Установки», страница «Интеграция - дефектуры», «Интеграция в WHS по дефектурам»)."),
        QStringLiteral("Программа не обновлена: не задан каталог общего доступа, а копия программы для рабочих мест "
                       "хранится в его папке «exe». Укажите каталог в окне «Установки»."),
        QStringLiteral("Создан шаблон Excel «Прайс-лист поставщика.xls» в папке «/home/operator/Документы/Шаблоны "
                       "отчётов», но в формате XLSX: преобразование в формат XLS не удалось (LibreOffice не "
                       "установлен: программа soffice не найдена)."),
    };
    // The defaults of scrollRange and whole fail the checks below, so a dialog that was never
    // measured cannot pass for a good one.
    struct Shown
    {
        QRect frame;
        int scrollRange = -1, labelHeight = 0, lineHeight = 0;
        bool whole = false;
    };
    // What the next dialog looked like: its frame, and how its text label sits in its box.
    const auto lookAtNext = [](Shown &s) {
        // The handler is queued before the dialog opens, because the modal call does not return
        // until it is answered. It writes through a reference, so the Shown must outlive that
        // call.
        kw::widgets::pushModalAnswer([&s](QDialog *d) {
            QLabel *label = nullptr;
            QScrollArea *box = nullptr;
            // Messages and questions use different form classes with differently named labels;
            // both are reduced to one label and one scroll box, so the measuring below is shared.
            if (auto *m = qobject_cast<TMessageForm *>(d))
                label = m->Labmess, box = m->ScrollBox;
            else if (auto *c = qobject_cast<TConfirmForm1 *>(d))
                label = c->LabelText, box = c->ScrollBox;
            ASSERT_TRUE(label && box) << d->metaObject()->className();
            s.frame = d->geometry();
            s.scrollRange = box->horizontalScrollBar()->maximum();
            s.labelHeight = label->height();
            s.lineHeight = label->fontMetrics().height();
            // The label is whole when the visible part of the box is at least as wide as the
            // label.
            s.whole = box->viewport()->width() >= label->width();
            // Rejecting ends the modal call, so everything must be measured before this.
            d->reject();
        });
    };
    const auto message = [&](const QString &text) {
        Shown s;
        lookAtNext(s);
        kwMessageWarning(text);
        return s;
    };
    const auto question = [&](const QString &text) {
        Shown s;
        lookAtNext(s);
        GetConfirm(text);
        return s;
    };
    QWidget main;
    // The dialogs are expected on the main window's screen, so moving this window is how the test
    // chooses the screen.
    kw::widgets::setMainForm(&main);
    QMap<QString, int> firstWidth;  // the first message's window on each screen
    for (const QString &screenName : {QStringLiteral("left"), QStringLiteral("right")}) {
        QScreen *screen = nullptr;
        for (QScreen *sc : QGuiApplication::screens())
            if (sc->name() == screenName)
                screen = sc;
        ASSERT_NE(screen, nullptr);
        main.setGeometry(QRect(screen->geometry().topLeft() + QPoint(50, 50), QSize(600, 400)));
        main.show();
        const QRect room = screen->geometry();
        // Three texts shown as both message and question make six dialogs per screen.
        // std::function gives the two lambdas, which have different types, one common type for the
        // braced list.
        for (const QString &text : texts)
            for (const auto &show : {std::function<Shown(const QString &)>(message), std::function<Shown(const QString &)>(question)}) {
                SCOPED_TRACE(QString(screenName + u' ' + text.left(30)).toStdString());
                const Shown s = show(text);
                // The limit is 924 pixels on the left screen and 1180 on the right.
                EXPECT_LE(s.frame.width(), room.width() - 100);
                EXPECT_TRUE(room.contains(s.frame)) << "on the screen of the main window";
                EXPECT_EQ(s.scrollRange, 0) << "nothing to scroll sideways";
                EXPECT_TRUE(s.whole) << "every line whole";
                // Wrapping is required only on the narrow screen; at least two line heights means
                // the text took more than one line.
                if (screenName == QStringLiteral("left"))
                    EXPECT_GE(s.labelHeight, 2 * s.lineHeight) << "the text wraps";
                // Only the first dialog on each screen is recorded, so the final comparison sets
                // the same text in the same kind of window side by side.
                if (!firstWidth.contains(screenName))
                    firstWidth.insert(screenName, s.frame.width());
            }
    }
    EXPECT_GT(firstWidth.value(QStringLiteral("right")), firstWidth.value(QStringLiteral("left")))
        << "the wider screen gives the text more room";
    // main is a local, so the registered pointer is cleared before it goes out of scope.
    kw::widgets::setMainForm(nullptr);
    kw::widgets::clearModalAnswers();
}
