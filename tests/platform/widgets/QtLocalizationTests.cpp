// Qt's own texts in a Russian program: the file dialog speaks Russian (Qt's
// translations and the file kinds they lack), and Qt's talk about its platform
// is told apart from the program's messages.

#include "platform/widgets/QtLocalization.h"

#include "support/WholeTexts.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

TEST(QtLocalization, FileDialogsAndStandardButtonsSpeakRussian)
{
    // Comes before the dialog and the buttons are made, so that they are built with the Russian
    // texts. It stops the test on failure because the later text checks depend on it.
    ASSERT_TRUE(kw::widgets::installRussianQtTexts()) << "qtbase_ru.qm (qt6-translations-l10n) is missing";
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Прайсы")));
    QFileDialog dialog(nullptr, QStringLiteral("Открыть"), dir.path());
    // Qt's own dialog is a tree of widgets whose labels and list can be looked up; a native one
    // would give findChildren nothing to read.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.show();
    QStringList labels;
    for (QLabel *l : dialog.findChildren<QLabel *>())
        labels << l->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("Перейти к:"))) << labels.join('|').toStdString();
    EXPECT_FALSE(labels.contains(QStringLiteral("Look in:")));

    // The kind of a folder in the list ("Folder" in Qt's translations of this version).
    auto *view = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    ASSERT_NE(view, nullptr);
    QAbstractItemModel *model = view->model();
    QModelIndex folder;
    // The dialog's file model reads the directory in the background, so the folder's row may not
    // be there yet. The lambda walks the rows again at each poll, finds the folder by its name in
    // column 0 and keeps the index of its kind in column 2.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QModelIndex root = view->rootIndex();
        for (int r = 0; r < model->rowCount(root); ++r)
            if (model->index(r, 0, root).data().toString() == QStringLiteral("Прайсы"))
                folder = model->index(r, 2, root);
        return folder.isValid();
    }, 10000));
    EXPECT_EQ(folder.data().toString(), QStringLiteral("Папка"));
    EXPECT_EQ(model->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Дата изменения"));

    QDialogButtonBox box(QDialogButtonBox::Cancel | QDialogButtonBox::Yes);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
    // Installing the texts also changes the default locale: a plain QLocale() now writes a decimal
    // comma.
    EXPECT_EQ(QLocale().toString(3.5), QStringLiteral("3,5"));
    // The default locale belongs to the whole process, so it is put back for the tests that run
    // after this one.
    QLocale::setDefault(QLocale::c());
}

// Qt sizes the file dialog for English texts; in Russian its column titles
// ("Размер", "Дата изменения"), dates and side panel entries ("Компьютер") must
// still show whole, and every column stays in view.
TEST(QtLocalization, FileDialogsShowTheirRussianTextsWhole)
{
    ASSERT_TRUE(kw::widgets::installRussianQtTexts());
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Прайсы")));
    QFile file(dir.filePath(QStringLiteral("прайс.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Two rounds, each with a new dialog: the second is made after the first is destroyed, so
    // whatever the first leaves behind must not spoil the widths.
    for (const bool twice : {false, true}) {
        QFileDialog dialog(nullptr, QStringLiteral("Открыть"), dir.path());
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        // The columns measured below belong to the detail view, so the dialog must not open as a
        // plain list.
        dialog.setViewMode(QFileDialog::Detail);
        dialog.show();
        auto *view = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
        ASSERT_NE(view, nullptr);
        // Two rows are the folder and the file made above; measuring earlier would judge an empty
        // list.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) == 2; }, 10000));
        // The kinds are fitted as the rows arrive (queued).
        (void)QTest::qWaitFor([&] { return kw::test::cutTexts(&dialog).isEmpty(); }, 10000);
        QHeaderView *header = view->header();
        int columns = 0;
        for (int c = 0; c < header->count(); ++c) {
            if (header->isSectionHidden(c))
                continue;
            // A section narrower than its size hint would cut its title.
            EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c))
                << header->model()->headerData(c, Qt::Horizontal).toString().toStdString();
            columns += header->sectionSize(c);
        }
        // The visible sections together fit the viewport, so no column has to be scrolled to.
        EXPECT_LE(columns, view->viewport()->width());
        // Asked again because the result of the wait above is dropped: a text still cut after ten
        // seconds is reported here by name.
        const QStringList cut = kw::test::cutTexts(&dialog);
        EXPECT_TRUE(cut.isEmpty()) << "shown again: " << twice << "\n" << cut.join('\n').toStdString();
    }
    QLocale::setDefault(QLocale::c());
}

TEST(QtLocalization, QtsPlatformTalkIsToldApartFromTheProgramsMessages)
{
    struct Case
    {
        const char *category;
        const char *message;
        bool chatter;
    };
    // The last four rows guard against a filter that is too greedy: they speak of windows and
    // settings or begin with "Qt", yet belong to the program. The qt.qpa rows carry Qt's own
    // category, while the first four have to be known by their text.
    const Case cases[] = {
        {"default", "This plugin does not support raise()", true},
        {"default", "This plugin does not support propagateSizeHints()", true},
        {"default", "QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'", true},
        {"default", "QWidget::setGeometry: Unable to set geometry 100x30+0+0", true},
        {"qt.qpa.xcb", "QXcbConnection: XCB error: 3 (BadWindow)", true},
        {"qt.qpa.fonts", "Populating font family aliases took 150 ms", true},
        {"default", "main window: settings not written: no room on the disk", false},
        {"default", "login: the window's settings were not saved", false},
        {"default", "Ошибка: Файл не найден", false},
        {"default", "Qt is a toolkit", false},
    };
    for (const Case &c : cases) {
        // Only the category is filled in; file and function are null and the line is 0, so the
        // answer has to come from the category and the text.
        const QMessageLogContext context(nullptr, 0, nullptr, c.category);
        EXPECT_EQ(kw::widgets::isQtPlatformChatter(context, QString::fromUtf8(c.message)), c.chatter) << c.message;
    }
}

TEST(QtLocalization, OnTheOffscreenPlatformTheChatterGoesToTheSinkNotToStandardError)
{
    // The expected split is the one for the offscreen platform, so the test stops at once on
    // another one.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    QStringList held;
    kw::widgets::filterQtPlatformChatter([&](const QString &line) { held << line; });
    qWarning("This plugin does not support raise()");
    qWarning("main window: settings not written");
    // The lambda given above refers to the local `held`, so the filter is set again without a sink
    // before that list goes out of scope.
    kw::widgets::filterQtPlatformChatter();
    // Comparing the whole list shows both halves: the platform line arrived once, and the
    // program's own warning did not land in the sink.
    EXPECT_EQ(held, QStringList{QStringLiteral("This plugin does not support raise()")});
}

}  // namespace
