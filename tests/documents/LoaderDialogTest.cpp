// The dialog front end of the price, defect and goods cards loaders, driven offscreen: the
// file window "Прием файла" and the mapping window answered as a user would, the message
// boxes read from the screen, the alerts from the alert stack and the loads from the
// database.

#include "LoaderFixture.h"

#include "app/tmIniUnit.h"
#include "app/tmDBUnit.h"
#include "core/kwShowHintUnit.h"
#include "documents/DefectLoaderUnit.h"
#include "documents/PriceLoaderUnit.h"
#include "documents/cardsLoaderUnit.h"
#include "grids/ReadTableForm.h"
#include "grids/ReadTableUnit.h"
#include "grids/kwCopyTable2TableForm.h"
#include "grids/kwCopyTable2TableUnit.h"
#include "platform/os/IniFiles.h"
#include "platform/rtl/CodePages.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/Dialogs.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <map>

namespace kww = kw::widgets;
using loadertest::LoaderTest;

namespace {

// What a user does in the mapping window: pairs rows (by caption) with source columns,
// and may choose a filter and type a variant name.
struct TMappingAnswer
{
    // Keyed by caption, so a test can take a ready answer and replace one pair with operator[] or
    // drop it with erase. Rows are then paired in the map's sorted key order, not in the order the
    // window lists them.
    std::map<QString, QString> Pairs;  // caption -> source column
    // Empty leaves the window's filter untouched, and FilterValue is then ignored.
    QString FilterColumn;
    QString FilterValue;
    // A name given here also makes answerMapping() queue a second answer, for the question that
    // follows OK.
    QString VariantName;
};

// Joins the non-empty labels in the order findChildren gives them. Labels without text are
// skipped, so a box with a single text label yields exactly its message and can be compared as a
// whole.
QString screenText(QDialog *d)
{
    QStringList texts;
    for (QLabel *l : d->findChildren<QLabel *>())
        if (!l->text().isEmpty())
            texts << l->text();
    return texts.join(u'\n');
}

// The text as a message box shows it: every kind of line break as "\n".
QString asShown(QString text)
{
    // The pair goes first: if a lone "\r" were replaced before it, "\r\n" would turn into two line
    // breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

// Tests compare the whole list, so an alert too many fails them just as a missing one does.
QStringList alertTexts()
{
    QStringList out;
    for (int i = 0; i < AlertStack().Count(); ++i)
        if (TDesktopAlert *a = AlertStack().Item(i))
            out << a->MessageText();
    return out;
}

// LoadFromDialog() runs its windows modally, so a test queues the answers beforehand, in the order
// the windows will appear, and then makes the one call. Each answer serves one window. Afterwards
// pendingModalAnswers() must be 0, otherwise an expected window never came up. The answers leave
// their findings in the counters and lists at the end of the class.
class LoaderDialogTest : public LoaderTest
{
protected:
    void SetUp() override
    {
        // The base goes first because it connects the data module; TearDown runs in the opposite
        // order and leaves the base for last.
        LoaderTest::SetUp();
        kw::detail::setAlertAnimationSteps(0);
        // Points the file window's settings into the test's temporary folder. The name outlives
        // the fixture object, so TearDown takes it back.
        SetReadTablesIniFileName(tmp.file(QStringLiteral("readtables.ini")));
        Tab2TabCommonDir.clear();
        // The answer queue is shared by the whole program. An answer left by a test that failed
        // halfway would otherwise be given to the first window of this one.
        kww::clearModalAnswers();
        CloseHints();
    }
    void TearDown() override
    {
        CloseHints();
        kww::clearModalAnswers();
        SetReadTablesIniFileName(QString());
        LoaderTest::TearDown();
    }

    // A ";"-separated file in the Windows code page, as the trade programs write them.
    QString writeSource(const QString &name, const QString &text)
    {
        // Expects bare "\n" in the text: a "\r\n" already there would come out as "\r\r\n". The
        // result is the path that answerFile() types into the window.
        QString crlf = text;
        crlf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        return tmp.write(name, kw::toWin1251(crlf));
    }

    // Types the path and presses OK. The path is captured by value because the lambda runs later,
    // inside LoadFromDialog(), when the caller's string may be gone.
    void answerFile(const QString &path)
    {
        kww::pushModalAnswer([path](QDialog *d) {
            // The cast checks that the right window came up. A failed ASSERT inside an answer
            // leaves the lambda and marks the test failed, but the test body goes on running.
            auto *f = dynamic_cast<TReadTableForm *>(d);
            ASSERT_NE(f, nullptr) << "the file window was expected";
            f->EditFileName->setText(path);
            f->BtnOk->click();
        });
    }
    // Pairs the rows, sets the filter and the variant name, then presses OK. The answer is copied
    // into the lambda since tests pass temporaries, and it is used after this call has returned.
    void answerMapping(const TMappingAnswer &a)
    {
        kww::pushModalAnswer([this, a](QDialog *d) {
            auto *f = dynamic_cast<TCopyTab2TabForm *>(d);
            ASSERT_NE(f, nullptr) << "the mapping window was expected";
            ++mappingWindows;
            // Refilled by each window answered here, so after two passes the list describes the
            // last one. It is read before the pairing because the row numbers below are positions
            // in it.
            shownCaptions.clear();
            for (int r = 0; r < f->DestinationRowCount(); ++r)
                shownCaptions << f->DestinationCaption(r);
            for (const auto &[caption, column] : a.Pairs) {
                // Captions are matched exactly, letter by letter. One that the window doesn't list
                // gives -1, and the ASSERT stops before that number reaches SetPairing().
                const int row = int(shownCaptions.indexOf(caption));
                ASSERT_GE(row, 0) << caption.toStdString();
                f->SetPairing(row, column);
            }
            if (!a.FilterColumn.isEmpty()) {
                f->EditFilterName->setCurrentText(a.FilterColumn);
                f->EditFilterValue->setCurrentText(a.FilterValue);
            }
            if (!a.VariantName.isEmpty())
                f->EditVarName->setEditText(a.VariantName);
            f->BtnOk->click();
        });
        // Queued right behind the mapping answer, because the question comes after OK. Tests that
        // give no name count on no such question: a spare answer would stay in the queue and fail
        // the pending check, or be taken by the wrong window.
        if (!a.VariantName.isEmpty())  // the window offers to keep the changed pairing: no
            kww::pushModalAnswer([](QDialog *d) { d->done(mrCancel); });
    }
    // Counts the window like answerMapping() does, but leaves shownCaptions as the previous window
    // filled it.
    void cancelMapping()
    {
        kww::pushModalAnswer([this](QDialog *d) {
            ASSERT_NE(dynamic_cast<TCopyTab2TabForm *>(d), nullptr) << "the mapping window was expected";
            ++mappingWindows;
            d->done(mrCancel);
        });
    }
    // A message box: its text and caption are kept, then it is closed.
    void answerMessage()
    {
        // Takes any dialog without checking its type, so it is the kept text and title that show
        // which box it was. Tests that expect one message check the size of the list or compare it
        // whole.
        kww::pushModalAnswer([this](QDialog *d) {
            messages << screenText(d);
            captions << d->windowTitle();
            d->done(mrOk);
        });
    }
    // Opens the settings file with its own TIniFile instead of asking AppIniFile(). A missing key
    // gives an empty string, which the defect test uses to show that nothing was written.
    QString settingsValue(const QString &section, const QString &key)
    {
        TIniFile ini(AppIniFileName());
        return ini.ReadString(section, key, QString());
    }

    // Counts mapping windows, confirmed or cancelled. The test framework builds a new fixture for
    // each test, so it starts at 0, but a loop inside one test has to reset it.
    int mappingWindows = 0;
    QStringList shownCaptions;
    QStringList messages;
    QStringList captions;
};

// ---- Price loader ---------------------------------------------------------------------

class PriceDialogTest : public LoaderDialogTest
{
protected:
    void SetUp() override
    {
        LoaderDialogTest::SetUp();
        // The list that the loader fills and that loaded() reads. Both sides use the same id, 501.
        apptest::exec(*other, QStringLiteral("INSERT INTO PRICES_HEADER (ID, CODE) VALUES (501, 'P-1')"));
        loader.ShowWait = false;
        loader.SetID_Price(501);
        // The columns are chosen to work together. CODE is unique while DUP repeats "X", which
        // makes a pairing that fails. PRICE is PWN plus NDS percent: 100 + 10 % = 110 and 20 + 10
        // % = 22, so a price loaded directly and one worked out from the price without VAT must
        // agree.
        source = writeSource(QStringLiteral("прайс.csv"),
                             QStringLiteral("CODE;DUP;NAME;PRICE;PWN;NDS;QTY\n"
                                            "A1;X;Аспирин;110;100;10;5\n"
                                            "A2;X;Анальгин;22;20;10;7\n"));
    }
    // One line per price, such as "A1|Аспирин|110|5". The goods are joined strictly, so a price
    // without its goods would drop out, while a missing amount keeps the row and shows as "-".
    QStringList loaded()
    {
        return rows(QStringLiteral("select p.code, g.name, p.price, a.amount from prices p "
                                   "join goods g on g.id = p.id_goods left join prices_amount a on a.id = p.id "
                                   "where p.id_prices_header = 501 order by p.code"));
    }
    // A pairing that loads, with no filter and no variant name. It is returned by value, and tests
    // change their own copy to build the failing and alternative cases.
    TMappingAnswer full() const
    {
        return {{{QStringLiteral("Уникальный код прайс-листа"), QStringLiteral("CODE")},
                 {QStringLiteral("Наименование товара"), QStringLiteral("NAME")},
                 {QStringLiteral("Цена с НДС в т.ч."), QStringLiteral("PRICE")},
                 {QStringLiteral("Количество"), QStringLiteral("QTY")}},
                {},
                {},
                {}};
    }
    // A first load of the source through the windows: the list has its two rows.
    void loadTheSource()
    {
        // The ASSERTs below leave only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to stop the test as well. The window it answers stays in mappingWindows, which is 1
        // afterwards.
        answerFile(source);
        answerMapping(full());
        loader.LoadFromDialog();
        ASSERT_TRUE(messages.isEmpty());
        ASSERT_EQ(loaded().size(), 2);
        // Removes the success alert of this load, so that later alert checks see just the load
        // under test.
        CloseHints();
    }
    TPriceLoader loader;
    QString source;
};

TEST_F(PriceDialogTest, WithoutAPriceListOnlyTheWarningIsShown)
{
    // Replaces the 501 from SetUp. A single message answer is queued: the warning has to come
    // before the file window and end the call.
    loader.SetID_Price(0);
    answerMessage();
    loader.LoadFromDialog();
    EXPECT_EQ(kww::pendingModalAnswers(), 0);
    EXPECT_EQ(messages, QStringList{QStringLiteral("Необходимо указать ID прайс-листа")});
    EXPECT_EQ(captions, QStringList{QStringLiteral("!")});
    EXPECT_EQ(mappingWindows, 0);
}

TEST_F(PriceDialogTest, TheWindowListsTheRowsAndASuccessAlertsOnce)
{
    const QStringList before = snapshot();
    answerFile(source);
    TMappingAnswer a = full();
    // With a name the queue holds three answers: the file window, the mapping window and the
    // question about keeping the pairing.
    a.VariantName = QStringLiteral("Поставщик");
    answerMapping(a);
    loader.LoadFromDialog();

    EXPECT_EQ(kww::pendingModalAnswers(), 0);
    EXPECT_EQ(mappingWindows, 1);
    // Pins the order of the rows as well as their captions. Tests pair by caption, so a renamed
    // row would break them too.
    EXPECT_EQ(shownCaptions,
              (QStringList{QStringLiteral("Уникальный код прайс-листа"), QStringLiteral("Код товара"),
                           QStringLiteral("Наименование товара"), QStringLiteral("Код производителя"),
                           QStringLiteral("Наименование производителя"), QStringLiteral("Код страны"),
                           QStringLiteral("Наименование страны"), QStringLiteral("Цена с НДС в т.ч."),
                           QStringLiteral("Цена без НДС (альт.)"), QStringLiteral("Цена производителя без НДС"),
                           QStringLiteral("Цена производителя c НДС (альт.)"), QStringLiteral("Ставка НДС"),
                           QStringLiteral("Срок годности"), QStringLiteral("Курс валюты"),
                           QStringLiteral("Рекоменд.розн.цена"), QStringLiteral("Количество"),
                           QStringLiteral("Валюта"), QStringLiteral("Мин.упаковка")}));
    EXPECT_EQ(loaded(), (QStringList{QStringLiteral("A1|Аспирин|110|5"), QStringLiteral("A2|Анальгин|22|7")}));
    EXPECT_NE(snapshot(), before);
    EXPECT_EQ(alertTexts(), QStringList{QStringLiteral("Процедура приема файла прошла успешно.\nзагружено 2, пропущено 0")});
    // The name is remembered for the next dialog even though the question about keeping the
    // changed pairing was answered with mrCancel.
    EXPECT_EQ(settingsValue(TPriceLoader::DialogSection(), QStringLiteral("varname")), QStringLiteral("Поставщик"));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();
    // After a load the loader holds the source column paired with the row, not the row's caption.
    EXPECT_EQ(loader.Field_Name_Goods, QStringLiteral("NAME"));
}

// Cancelling either window ends the front end quietly, with the loader and the database
// as they were.
TEST_F(PriceDialogTest, CancelOfEitherWindowChangesNothing)
{
    for (const bool atFile : {true, false}) {
        SCOPED_TRACE(atFile ? "file window" : "mapping window");
        const QStringList before = snapshot();
        // A marker no source column has. If the front end cleared or filled the fields before the
        // user confirmed, it would be lost. It is set again in each round because both rounds
        // share one loader.
        loader.Field_Name_Goods = QStringLiteral("было");
        if (atFile) {
            // Needs no window type: the result goes to the first dialog that opens, which is the
            // file window.
            kww::pushModalResult(mrCancel);
        } else {
            answerFile(source);
            cancelMapping();
        }
        loader.LoadFromDialog();
        EXPECT_EQ(kww::pendingModalAnswers(), 0);
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(loader.Field_Name_Goods, QStringLiteral("было"));
        EXPECT_TRUE(messages.isEmpty());
        EXPECT_TRUE(alertTexts().isEmpty());
    }
}

// A pairing that cannot load shows its message and brings the mapping window back; the
// user then cancels and nothing is written.
TEST_F(PriceDialogTest, AnIncompletePairingShowsItsMessageAndTheWindowReturns)
{
    struct Case
    {
        const char *what;
        TMappingAnswer answer;
        QString message;
    };
    // The first case has a price but no goods name. The second has the name and a price without
    // VAT, which is not enough until a rate is paired too, so the message names both ways to give
    // a price.
    const std::vector<Case> cases = {
        {"no goods name",
         {{{QStringLiteral("Цена с НДС в т.ч."), QStringLiteral("PRICE")}}, {}, {}, {}},
         QStringLiteral("Ошибка при приеме:\n\nНе указано поле 'Наименование товара'")},
        {"price without VAT but no rate",
         {{{QStringLiteral("Наименование товара"), QStringLiteral("NAME")},
           {QStringLiteral("Цена без НДС (альт.)"), QStringLiteral("PWN")}},
          {},
          {},
          {}},
         QStringLiteral("Ошибка при приеме:\n\nНе указано поле 'Цена с НДС в т.ч.' или 'Цена без НДС (альт.)' и "
                        "'Ставка НДС'")},
    };
    const QStringList before = snapshot();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture lives through both cases, so what the first one collected is dropped before
        // the second is counted.
        messages.clear();
        mappingWindows = 0;
        // Four answers: the file, the bad pairing, its message, and the mapping window that
        // returns. The file window isn't answered twice, since the return goes back to the mapping
        // alone.
        answerFile(source);
        answerMapping(c.answer);
        answerMessage();
        cancelMapping();
        loader.LoadFromDialog();
        EXPECT_EQ(kww::pendingModalAnswers(), 0);
        // One window for the refused pairing and one for its return.
        EXPECT_EQ(mappingWindows, 2);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(asShown(messages.first()), c.message);
        EXPECT_EQ(snapshot(), before);
        EXPECT_TRUE(alertTexts().isEmpty());
    }
}

// A file with column titles and no rows: the window says so and nothing is paired or loaded.
TEST_F(PriceDialogTest, AFileOfTitlesOnlyIsToldAndChangesNothing)
{
    // Loading first gives the snapshot two prices to lose. Over an empty list, a wrong deletion
    // would leave no trace.
    ASSERT_NO_FATAL_FAILURE(loadTheSource());
    const QStringList before = snapshot();
    const QString titles = writeSource(QStringLiteral("пустой.csv"), QStringLiteral("CODE;DUP;NAME;PRICE;PWN;NDS;QTY\n"));
    answerFile(titles);
    answerMessage();
    loader.LoadFromDialog();
    EXPECT_EQ(kww::pendingModalAnswers(), 0);
    // Compared whole, so the empty table gives one message and no pairing error after it.
    EXPECT_EQ(messages, QStringList{QStringLiteral("Таблица пуста")});
    EXPECT_EQ(mappingWindows, 1);  // only the first load's
    EXPECT_EQ(snapshot(), before);
}

// The price paired with the goods names: the load stops with the column and its cells, the
// list keeps its rows, and the mapping window comes back.
TEST_F(PriceDialogTest, APricePairedWithNamesIsRefusedBeforeTheListChanges)
{
    ASSERT_NO_FATAL_FAILURE(loadTheSource());
    const QStringList before = snapshot();
    TMappingAnswer names = full();
    // Replaces the pair full() made for this caption, so the price row now reads the text column
    // and PRICE is left unpaired.
    names.Pairs[QStringLiteral("Цена с НДС в т.ч.")] = QStringLiteral("NAME");
    answerFile(source);
    answerMapping(names);
    answerMessage();
    cancelMapping();
    loader.LoadFromDialog();
    EXPECT_EQ(kww::pendingModalAnswers(), 0);
    ASSERT_EQ(messages.size(), 1);
    // Both filled cells of NAME fail as numbers, hence "2 из 2", and both are quoted as examples
    // in file order.
    EXPECT_EQ(asShown(messages.first()),
              QStringLiteral("Ошибка при приеме:\n\nВ колонке «NAME», выбранной для цены, не числа: 2 из 2 заполненных "
                             "значений, например «Аспирин», «Анальгин». Загрузка остановлена, прайс-лист не изменён."));
    EXPECT_EQ(snapshot(), before);
}

// A first pass pairs the price column and fails in the load; the second pairs the price
// without VAT and the rate instead: the second load reads those, not the first pass's.
TEST_F(PriceDialogTest, ASecondPassNeverReadsAColumnTheUserUnpaired)
{
    TMappingAnswer first = full();
    // Both rows have "X" in DUP, so the pairing itself is complete and the failure comes from the
    // load, with a message about repeats.
    first.Pairs[QStringLiteral("Уникальный код прайс-листа")] = QStringLiteral("DUP");  // repeated codes
    first.Pairs[QStringLiteral("Цена производителя без НДС")] = QStringLiteral("PWN");
    TMappingAnswer second = full();
    // Leaves the direct price unpaired, so the alternative price and the rate below must supply
    // it. The manufacturer's price changes sides in the same way: PWN without VAT in the first
    // pass, PRICE with VAT in this one.
    second.Pairs.erase(QStringLiteral("Цена с НДС в т.ч."));
    second.Pairs[QStringLiteral("Цена без НДС (альт.)")] = QStringLiteral("PWN");
    second.Pairs[QStringLiteral("Ставка НДС")] = QStringLiteral("NDS");
    second.Pairs[QStringLiteral("Цена производителя c НДС (альт.)")] = QStringLiteral("PRICE");
    answerFile(source);
    answerMapping(first);
    answerMessage();
    answerMapping(second);
    loader.LoadFromDialog();

    EXPECT_EQ(kww::pendingModalAnswers(), 0);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().startsWith(QStringLiteral("Ошибка при приеме:"))) << messages.first().toStdString();
    EXPECT_TRUE(messages.first().contains(QStringLiteral("повторы"))) << messages.first().toStdString();
    // 100 + 10 % and 20 + 10 %: the price without VAT, not the first pass's column.
    EXPECT_EQ(loaded(), (QStringList{QStringLiteral("A1|Аспирин|110|5"), QStringLiteral("A2|Анальгин|22|7")}));
    // An unpaired row must empty its field in the loader. A name left from the first pass would
    // still point at a real column and be read without an error.
    EXPECT_TRUE(loader.Field_Price().isEmpty());
    EXPECT_EQ(loader.Field_price_without_nds, QStringLiteral("PWN"));
    EXPECT_TRUE(loader.Field_Price_first.isEmpty());
    EXPECT_EQ(loader.Field_price_first_with_nds, QStringLiteral("PRICE"));
    // Worked back from the price with VAT: 110 / 1.1 = 100 and 22 / 1.1 = 20. The PWN column of
    // the first pass holds the same numbers, so it is the empty Field_Price_first above that tells
    // the two sources apart.
    EXPECT_EQ(rows(QStringLiteral("select price_first from prices where id_prices_header = 501 order by code")),
              (QStringList{QStringLiteral("100"), QStringLiteral("20")}));
    // One alert for two passes: the failed one showed its message box and raised none.
    EXPECT_EQ(alertTexts(), QStringList{QStringLiteral("Процедура приема файла прошла успешно.\nзагружено 2, пропущено 0")});
}

// The filter chosen in the mapping window loads only the rows whose column holds the value;
// a "]" in the column's name and a quote in the value are taken as they are.
TEST_F(PriceDialogTest, AFilterLoadsOnlyTheMatchingRows)
{
    // A1 and A3 hold exactly the filter's value and A2 another one. A4 begins with the same text
    // and goes on with quotes and a condition, so it would slip in if the filter compared
    // beginnings.
    const QString file = writeSource(QStringLiteral("группы.csv"),
                                     QStringLiteral("CODE;NAME;PRICE;Группа [код]\n"
                                                    "A1;Аспирин;110;Д'Арк\n"
                                                    "A2;Анальгин;22;Другая\n"
                                                    "A3;Йод;33;Д'Арк\n"
                                                    "A4;Бинт;44;Д'Арк' or '1'='1\n"));
    answerFile(file);
    TMappingAnswer a = full();
    // This file has no QTY column, so the pair for it has to go.
    a.Pairs.erase(QStringLiteral("Количество"));
    a.FilterColumn = QStringLiteral("Группа [код]");
    a.FilterValue = QStringLiteral("Д'Арк");
    answerMapping(a);
    loader.LoadFromDialog();
    EXPECT_EQ(kww::pendingModalAnswers(), 0);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();
    EXPECT_EQ(rows(QStringLiteral("select code from prices where id_prices_header = 501 order by code")),
              (QStringList{QStringLiteral("A1"), QStringLiteral("A3")}));
}

// The variant kept by an earlier dialog is offered by the next with its pairing, so the
// user only confirms it.
TEST_F(PriceDialogTest, TheNextDialogOffersTheKeptVariant)
{
    // Writes a variant by hand: the file is named after it, and its FIELDS section maps captions
    // to source columns, as Pairs does.
    TIniFile variant(GetLocalTab2TabDir() + QStringLiteral("Склад.ini"));
    variant.WriteString(QStringLiteral("FIELDS"), QStringLiteral("Уникальный код прайс-листа"), QStringLiteral("CODE"));
    variant.WriteString(QStringLiteral("FIELDS"), QStringLiteral("Наименование товара"), QStringLiteral("NAME"));
    variant.WriteString(QStringLiteral("FIELDS"), QStringLiteral("Цена с НДС в т.ч."), QStringLiteral("PRICE"));
    // Puts the file on disk before the dialog looks for it.
    variant.UpdateFile();
    // The settings hold just the variant's name; its pairing comes from the file above.
    AppIniFile()->WriteString(TPriceLoader::DialogSection(), QStringLiteral("VarName"), QStringLiteral("Склад"));
    QString offered;
    answerFile(source);
    // Pairs nothing itself, so the rows loaded below can come only from the offered variant. The
    // name is read before OK, while the window is still open.
    kww::pushModalAnswer([&offered](QDialog *d) {
        auto *f = dynamic_cast<TCopyTab2TabForm *>(d);
        offered = f->EditVarName->currentText();
        f->BtnOk->click();
    });
    loader.LoadFromDialog();
    EXPECT_EQ(kww::pendingModalAnswers(), 0);
    EXPECT_EQ(offered, QStringLiteral("Склад"));
    EXPECT_EQ(rows(QStringLiteral("select code, price from prices where id_prices_header = 501 order by code")),
              (QStringList{QStringLiteral("A1|110"), QStringLiteral("A2|22")}));
    EXPECT_EQ(settingsValue(TPriceLoader::DialogSection(), QStringLiteral("varname")), QStringLiteral("Склад"));
}

// ---- Defect loader --------------------------------------------------------------------

TEST_F(LoaderDialogTest, DefectDialogLoadsAndKeepsItsVariantInItsOwnSection)
{
    // The user that the hook on the next line reports as current. Defect rows are kept per user,
    // and the query below reads them back under the same 1001.
    apptest::exec(*other, QStringLiteral("INSERT INTO DB_USER (ID, NAME) VALUES (1001, 'Оператор')"));
    TDMHooks::UserDBID = [] { return qint64(1001); };
    TDefectLoader loader;
    loader.ShowWait = false;
    const QString file = writeSource(QStringLiteral("дефектура.csv"),
                                     QStringLiteral("NAME;BAL;DEM\nЙод;4;2\nБинт;1;3\n"));
    answerFile(file);
    answerMapping({{{QStringLiteral("Наименование товара"), QStringLiteral("NAME")},
                    {QStringLiteral("Остаток"), QStringLiteral("BAL")},
                    {QStringLiteral("Дефектура"), QStringLiteral("DEM")}},
                   {},
                   {},
                   QStringLiteral("Дефектура аптеки")});
    loader.LoadFromDialog();
    EXPECT_EQ(kww::pendingModalAnswers(), 0);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();
    EXPECT_EQ(shownCaptions,
              (QStringList{QStringLiteral("Код товара"), QStringLiteral("Наименование товара"),
                           QStringLiteral("Код производителя"), QStringLiteral("Наименование производителя"),
                           QStringLiteral("Код страны производителя"),
                           QStringLiteral("Наименование страны производителя"), QStringLiteral("Остаток"),
                           QStringLiteral("Дефектура"), QStringLiteral("Скорость продаж"), QStringLiteral("Ср.цена"),
                           QStringLiteral("Минимальный остаток")}));
    // Sorted by name, so "Бинт" comes first although the file starts with "Йод".
    EXPECT_EQ(rows(QStringLiteral("select g.name, d.balance, d.demand from ext_defectura d "
                                  "join goods g on g.id = d.id_goods where d.id_db_user = 1001 order by g.name")),
              (QStringList{QStringLiteral("Бинт|1|3"), QStringLiteral("Йод|4|2")}));
    // Unlike the price loader's, this success text carries no counts.
    EXPECT_EQ(alertTexts(), QStringList{QStringLiteral("Процедура приема файла прошла успешно.")});
    EXPECT_EQ(settingsValue(TDefectLoader::DialogSection(), QStringLiteral("varname")),
              QStringLiteral("Дефектура аптеки"));
    // Shows that the loaders don't share a remembered name: the defect load left the price section
    // without one.
    EXPECT_TRUE(settingsValue(TPriceLoader::DialogSection(), QStringLiteral("varname")).isEmpty());
}

// ---- Goods cards loader ---------------------------------------------------------------

class CardsDialogTest : public LoaderDialogTest
{
protected:
    void SetUp() override
    {
        LoaderDialogTest::SetUp();
        loader.ShowWait = false;
        source = writeSource(QStringLiteral("картотека.csv"),
                             QStringLiteral("EXT;NAME;SERIA;QTY\nK1;Аспирин;S-1;5\nK2;Йод;S-2;7\n"));
    }
    // Starts from the cards, so goods that no card refers to don't appear.
    QStringList cards()
    {
        return rows(QStringLiteral("select g.name, c.seria, c.quantity from cards c join goods g on g.id = c.id_goods "
                                   "order by g.name"));
    }
    TCardsLoader loader;
    QString source;
};

TEST_F(CardsDialogTest, WithoutExternalKeysTheReplacementIsAnnounced)
{
    // A card from before the load, with no external key. It has to disappear, which shows that the
    // load replaces the cards and doesn't add to them.
    apptest::exec(*other, QStringLiteral("INSERT INTO GOODS (ID, CODE, NAME) VALUES (7, 'G7', 'Старый')"));
    apptest::exec(*other, QStringLiteral("INSERT INTO CARDS (ID, ID_GOODS, SERIA) VALUES (70, 7, 'OLD')"));
    answerFile(source);
    // The row for the unique code is left unpaired on purpose: without a key the loader can't
    // match cards, so it deletes them and inserts the file's.
    answerMapping({{{QStringLiteral("Наименование товара"), QStringLiteral("NAME")},
                    {QStringLiteral("Серия"), QStringLiteral("SERIA")},
                    {QStringLiteral("Кол-во"), QStringLiteral("QTY")}},
                   {},
                   {},
                   QStringLiteral("Картотека")});
    loader.LoadFromDialog();
    EXPECT_EQ(kww::pendingModalAnswers(), 0);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();
    // The list is long, so its size and its two ends stand for the whole.
    ASSERT_EQ(shownCaptions.size(), 39);
    EXPECT_EQ(shownCaptions.first(), QStringLiteral("Уникальный код в картотеке"));
    EXPECT_EQ(shownCaptions.last(), QStringLiteral("Основание"));
    // The order matters: the warning about the replacement comes before the success. It is an
    // alert and not a message box, so it needs no queued answer.
    EXPECT_EQ(alertTexts(),
              (QStringList{QStringLiteral("Не указано поле 'Уникальный код в картотеке'. Производится удаление данных и "
                                          "вставка их заново"),
                           QStringLiteral("Процедура приема файла прошла успешно.")}));
    // The whole list is compared, so the absence of "Старый" with series "OLD" is checked too.
    EXPECT_EQ(cards(), (QStringList{QStringLiteral("Аспирин|S-1|5"), QStringLiteral("Йод|S-2|7")}));
    EXPECT_EQ(settingsValue(TCardsLoader::DialogSection(), QStringLiteral("varname")), QStringLiteral("Картотека"));
    EXPECT_EQ(loader.Field_Quantity, QStringLiteral("QTY"));
    EXPECT_EQ(loader.Field_Seria, QStringLiteral("SERIA"));
}

TEST_F(CardsDialogTest, APairingWithoutGoodsBringsTheWindowBack)
{
    answerFile(source);
    // Has the key and the series but neither the goods name nor the goods code, and one of those
    // two is required.
    answerMapping({{{QStringLiteral("Уникальный код в картотеке"), QStringLiteral("EXT")},
                    {QStringLiteral("Серия"), QStringLiteral("SERIA")}},
                   {},
                   {},
                   {}});
    answerMessage();
    // Adds the goods name and a filter, EXT = "K2", so of the two rows in the file just the second
    // is loaded.
    answerMapping({{{QStringLiteral("Уникальный код в картотеке"), QStringLiteral("EXT")},
                    {QStringLiteral("Наименование товара"), QStringLiteral("NAME")}},
                   QStringLiteral("EXT"),
                   QStringLiteral("K2"),
                   {}});
    loader.LoadFromDialog();
    EXPECT_EQ(kww::pendingModalAnswers(), 0);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(asShown(messages.first()),
              QStringLiteral("Ошибка при приеме:\n\nНе указано одно из полей 'Наименование товара' или 'Код товара'"));
    // The second pass keys the cards and filters the source: one card, no replacement warning.
    EXPECT_EQ(rows(QStringLiteral("select id_extern from cards")), QStringList{QStringLiteral("K2")});
    EXPECT_EQ(alertTexts(), QStringList{QStringLiteral("Процедура приема файла прошла успешно.")});
}

}  // namespace
