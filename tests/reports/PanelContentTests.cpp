// The content commands of the layout editor's tool panel, driven in edit mode
// (offscreen windows) with their dialogs answered as a user would.

#include "core/kwShowHintUnit.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/printing/QRElements.h"
#include "platform/printing/QRExpressionBuilder.h"
#include "platform/printing/QRFormText.h"
#include "platform/printing/QuickRep.h"
#include "platform/rtl/CodePages.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/TColor.h"
#include "reports/EditBarCodeUnit.h"
#include "reports/EditShapeUnit.h"
#include "reports/GetMemoTextUnit.h"
#include "reports/PanelUnit.h"
#include "reports/REBarcodeUnit.h"
#include "reports/RepoEditDialogs.h"
#include "reports/RepoEditUnit.h"
#include "reports/ReportsInstall.h"
#include "support/TempDir.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

namespace {

// A window holding a layout with one element of every kind the content text
// writes: a title band with two labels, a group band, and a detail band with
// the rest.
struct ContentLayout
{
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    TQuickRep *rep = nullptr;
    TRepoEdit *edit = nullptr;
    TQRBand *title = nullptr, *detail = nullptr;
    TQRGroup *group = nullptr;
    TQRLabel *label1 = nullptr, *label2 = nullptr;
    TQRDBText *field = nullptr;
    TQRExpr *expr = nullptr;
    TQRSysData *sys = nullptr;
    TQRMemo *memo = nullptr;
    TQRRichText *rich = nullptr;
    TQRImage *image = nullptr;
    TQRDBImage *dbimage = nullptr;
    TQRShape *shape = nullptr;
    TREBarcode *barcode = nullptr;

    explicit ContentLayout(const QString &reportName)
    {
        rep = new TQuickRep(window.get());
        rep->SetName(QStringLiteral("QRep"));
        title = band(TQRBandType::rbTitle, QStringLiteral("TitleBand1"), 60);
        group = new TQRGroup(window.get());
        group->SetName(QStringLiteral("QRGroup1"));
        group->SetParent(rep);
        group->SetHeight(30);
        group->Expression = QStringLiteral("GROUPCODE");
        detail = band(TQRBandType::rbDetail, QStringLiteral("DetailBand1"), 200);
        label1 = element<TQRLabel>(title, QStringLiteral("QRLabel1"), QRect(10, 10, 100, 20));
        label1->Caption = QStringLiteral("Итого");
        label2 = element<TQRLabel>(title, QStringLiteral("QRLabel2"), QRect(200, 10, 100, 20));
        label2->Caption = QStringLiteral("Всего");
        field = element<TQRDBText>(detail, QStringLiteral("QRDBText1"), QRect(10, 10, 80, 20));
        field->DataField = QStringLiteral("NAME");
        expr = element<TQRExpr>(detail, QStringLiteral("QRExpr1"), QRect(100, 10, 80, 20));
        expr->Expression = QStringLiteral("PRICE*2");
        sys = element<TQRSysData>(detail, QStringLiteral("QRSysData1"), QRect(200, 10, 80, 20));
        sys->Text = QStringLiteral("Стр. ");
        memo = element<TQRMemo>(detail, QStringLiteral("QRMemo1"), QRect(10, 40, 200, 60));
        memo->Lines = QStringList{QStringLiteral("старое")};
        rich = element<TQRRichText>(detail, QStringLiteral("QRRichText1"), QRect(220, 40, 200, 60));
        image = element<TQRImage>(detail, QStringLiteral("QRImage1"), QRect(10, 110, 40, 40));
        dbimage = element<TQRDBImage>(detail, QStringLiteral("QRDBImage1"), QRect(60, 110, 40, 40));
        dbimage->DataField = QStringLiteral("PHOTO");
        shape = element<TQRShape>(detail, QStringLiteral("QRShape1"), QRect(110, 110, 40, 40));
        barcode = element<TREBarcode>(detail, QStringLiteral("REBarcode1"), QRect(160, 110, 120, 40));
        edit = new TRepoEdit(window.get());
        edit->Loaded();
        edit->ReportName = reportName;
        edit->VariantName = QStringLiteral("- Вариант по умолчанию -");
    }
    TQRBand *band(TQRBandType type, const QString &name, int height)
    {
        auto *b = new TQRBand(window.get());
        b->SetName(name);
        b->BandType = type;
        b->SetParent(rep);
        b->SetHeight(height);
        return b;
    }
    template <typename T> T *element(TQRControl *parent, const QString &name, const QRect &r)
    {
        auto *e = new T(window.get());
        e->SetName(name);
        e->SetParent(parent);
        e->SetBounds(r.x(), r.y(), r.width(), r.height());
        if (auto *l = qobject_cast<TQRCustomLabel *>(e))
            l->AutoSize = false;
        return e;
    }

    // The selection as the user makes it, the panel brought in line.
    void select(const QList<TQRControl *> &elements)
    {
        edit->SelectedList->Clear();
        for (TQRControl *e : elements)
            edit->SelectedList->Add(e);
        edit->ThPanel->SetEditorButtons();
    }

    // Runs edit mode; Body runs with the panel once the window shows, then the
    // window closes without the save question.
    void editing(const std::function<void(TQREditPanelForm *)> &Body)
    {
        bool ran = false;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!edit->IsEditing)
                return;
            poll.stop();
            Body(edit->ThPanel);
            ran = true;
            if (edit->ThPanel)
                edit->ThPanel->CannotSave = true;
            window->close();
        });
        poll.start();
        edit->Edit();
        EXPECT_TRUE(ran);
    }
};

// The texts of the message boxes shown meanwhile (each closed with its button).
struct Messages
{
    QStringList boxes;
    Messages()
    {
        CloseHints();
        kw::widgets::setDefaultModalAnswer([this](QDialog *d) {
            QStringList texts;
            for (QLabel *l : d->findChildren<QLabel *>())
                if (!l->text().isEmpty())
                    texts << l->text();
            boxes << texts.join(u'|');
            d->accept();
        });
    }
    ~Messages()
    {
        kw::widgets::clearModalAnswers();
        CloseHints();
    }
};

// Types text into a widget as the keyboard does, a key press per character.
void typeText(QWidget *w, const QString &text)
{
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(w, &release);
    }
}

// Types a file's name into an open file dialog and confirms it.
void chooseFile(QFileDialog *dialog, const QString &file)
{
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(file);
    static_cast<QDialog *>(dialog)->accept();
}

class PanelContentTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override { InstallReports(); }
    void TearDown() override
    {
        kw::widgets::clearModalAnswers();
        kw::test::TempDirTest::TearDown();
    }
    QString unique(const QString &base) const
    {
        return base + QString::number(quintptr(this), 16) + QString::number(++counter);
    }
    mutable int counter = 0;
};

// ---- the content text
// --------------------------------------------------------------------------------------

TEST_F(PanelContentTest, TypedTextWritesOnlyElementsOfTheFirstElementsClass)
{
    ContentLayout l(unique(QStringLiteral("Caption")));
    Messages said;
    l.editing([&](TQREditPanelForm *p) {
        EXPECT_EQ(p->EditCaption->toolTip(), QStringLiteral("Текст"));
        EXPECT_EQ(p->BtnEditCaption->toolTip(), QStringLiteral("Редактор заголовка"));
        EXPECT_EQ(p->BtnDopParams->toolTip(), QStringLiteral("Редактор дополнительных свойств"));
        // A label first, a data text second, another label third.
        l.select({l.label1, l.field, l.label2});
        EXPECT_EQ(p->EditCaption->text(), QStringLiteral("Итого"));
        p->EditCaption->selectAll();
        typeText(p->EditCaption, QStringLiteral("Сумма"));
        EXPECT_EQ(l.label1->Caption, QStringLiteral("Сумма"));
        EXPECT_EQ(l.label2->Caption, QStringLiteral("Сумма"));
        EXPECT_EQ(l.field->DataField, QStringLiteral("NAME"));

        // A data text first: only data texts.
        l.select({l.field, l.label1});
        EXPECT_EQ(p->EditCaption->text(), QStringLiteral("NAME"));
        p->EditCaption->setText(QStringLiteral("PRICE"));
        EXPECT_EQ(l.field->DataField, QStringLiteral("PRICE"));
        EXPECT_EQ(l.label1->Caption, QStringLiteral("Сумма"));

        // What the panel puts into the box itself writes nothing.
        ++p->InButtonsSetting;
        p->EditCaption->setText(QStringLiteral("QTY"));
        --p->InButtonsSetting;
        EXPECT_EQ(l.field->DataField, QStringLiteral("PRICE"));
    });
    EXPECT_TRUE(said.boxes.isEmpty()) << said.boxes.join(u'\n').toStdString();
}

TEST_F(PanelContentTest, EachKindTakesTheTextIntoItsOwnProperty)
{
    ContentLayout l(unique(QStringLiteral("Kinds")));
    Messages said;
    const struct
    {
        const char *what;
        TQRControl *element;
        std::function<QString()> value;
    } cases[] = {
        {"data text", l.field, [&] { return l.field->DataField; }},
        {"expression", l.expr, [&] { return l.expr->Expression; }},
        {"data image", l.dbimage, [&] { return l.dbimage->DataField; }},
        {"system data", l.sys, [&] { return l.sys->Text; }},
        {"group", l.group, [&] { return l.group->Expression; }},
        {"memo", l.memo, [&] { return TRepoEdit::GetDopParam(l.memo, QStringLiteral("LINES")); }},
        {"rich text", l.rich, [&] { return TRepoEdit::GetDopParam(l.rich, QStringLiteral("LINES")); }},
        {"image", l.image, [&] { return TRepoEdit::GetDopParam(l.image, QStringLiteral("PICTURE")); }},
        {"label", l.label1, [&] { return l.label1->Caption; }},
        {"bar code", l.barcode, [&] { return l.barcode->Value; }},
    };
    l.editing([&](TQREditPanelForm *p) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            l.select({c.element});
            ASSERT_TRUE(p->EditCaption->isEnabled());
            const QString text = QStringLiteral("ЗНАЧ_") + QString::fromLatin1(c.what);
            p->EditCaption->setText(text);
            EXPECT_EQ(c.value(), text);
            // The panel shows the element's new content again.
            p->SetEditorButtons();
            EXPECT_EQ(p->EditCaption->text(), text);
        }
        EXPECT_EQ(l.memo->Lines, QStringList{QStringLiteral("старое")}) << "no such file: nothing loaded";
    });
    EXPECT_TRUE(said.boxes.isEmpty()) << said.boxes.join(u'\n').toStdString();
}

TEST_F(PanelContentTest, AMemoLoadsItsFileWhenTheTypedNameIsComplete)
{
    ContentLayout l(unique(QStringLiteral("Memo")));
    const QString file =
        tmp.write(QStringLiteral("texts/goods.txt"), kw::toWin1251(u"Анальгин\r\nАспирин №10\r\n"));
    const QStringList loaded{QStringLiteral("Анальгин"), QStringLiteral("Аспирин №10")};
    Messages said;
    l.editing([&](TQREditPanelForm *p) {
        l.select({l.memo});
        p->EditCaption->clear();
        QStringList params;
        QList<QStringList> lines;
        const auto seen = QObject::connect(p->EditCaption, &QLineEdit::textChanged, [&] {
            params << TRepoEdit::GetDopParam(l.memo, QStringLiteral("LINES"));
            lines << l.memo->Lines;
        });
        typeText(p->EditCaption, file);
        QObject::disconnect(seen);
        ASSERT_EQ(params.size(), file.size());
        for (int i = 0; i < file.size(); ++i) {
            EXPECT_EQ(params[i], file.left(i + 1));
            if (i + 1 < file.size()) {
                EXPECT_EQ(lines[i], QStringList{QStringLiteral("старое")}) << file.left(i + 1).toStdString();
            }
        }
        EXPECT_EQ(lines.last(), loaded);
    });
    EXPECT_TRUE(said.boxes.isEmpty()) << "folders on the way are passed over: " << said.boxes.join(u'\n').toStdString();
}

TEST_F(PanelContentTest, FoldersDevicesAndPipesAreNeverReadAndBadFilesAreReported)
{
    ContentLayout l(unique(QStringLiteral("NotRead")));
    const QString fifo = tmp.file(QStringLiteral("pipe"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Larger than a content file may be (the blocks are not written).
    const QString huge = tmp.file(QStringLiteral("huge.txt"));
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(65LL * 1024 * 1024));
    }
    const QString text = tmp.write(QStringLiteral("note.txt"), "plain text");
    QImage picture(7, 5, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString png = tmp.file(QStringLiteral("pic.png"));
    ASSERT_TRUE(picture.save(png));

    Messages said;
    l.editing([&](TQREditPanelForm *p) {
        l.select({l.memo});
        // The folder first: an implementation that opens it reports an error
        // here and stops before the pipe and the device, which would block.
        for (const QString &name : {tmp.path(), fifo, QStringLiteral("/dev/zero")}) {
            p->EditCaption->setText(name);
            ASSERT_TRUE(said.boxes.isEmpty()) << name.toStdString() << ": " << said.boxes.join(u'\n').toStdString();
            EXPECT_EQ(TRepoEdit::GetDopParam(l.memo, QStringLiteral("LINES")), name);
            EXPECT_EQ(l.memo->Lines, QStringList{QStringLiteral("старое")}) << name.toStdString();
        }

        // A file over the size limit: the loader's error, the name kept.
        p->EditCaption->setText(huge);
        ASSERT_EQ(said.boxes.size(), 1);
        EXPECT_TRUE(said.boxes[0].contains(huge)) << said.boxes[0].toStdString();
        EXPECT_EQ(TRepoEdit::GetDopParam(l.memo, QStringLiteral("LINES")), huge);
        EXPECT_EQ(l.memo->Lines, QStringList{QStringLiteral("старое")});

        // A picture loads; a file that is no picture is reported and changes nothing.
        l.select({l.image});
        p->EditCaption->setText(png);
        EXPECT_EQ(TRepoEdit::GetDopParam(l.image, QStringLiteral("PICTURE")), png);
        EXPECT_EQ(l.image->Picture().size(), QSize(7, 5));
        p->EditCaption->setText(text);
        ASSERT_EQ(said.boxes.size(), 2);
        EXPECT_TRUE(said.boxes[1].contains(text)) << said.boxes[1].toStdString();
        EXPECT_EQ(TRepoEdit::GetDopParam(l.image, QStringLiteral("PICTURE")), text);
        EXPECT_EQ(l.image->Picture().size(), QSize(7, 5));

        // Rich text reads its file too.
        l.select({l.rich});
        p->EditCaption->setText(text);
        EXPECT_EQ(l.rich->Lines(), QStringList{QStringLiteral("plain text")});
        EXPECT_EQ(said.boxes.size(), 2);
    });
}

// ---- the content editors
// -----------------------------------------------------------------------------------

TEST_F(PanelContentTest, TheFieldListOffersEveryFieldOfTheOwnersDataSets)
{
    TClientDataSet goods;
    goods.Name = QStringLiteral("Goods");
    goods.FieldDefs.Add(QStringLiteral("NAME"), ftString, 40);
    goods.FieldDefs.Add(QStringLiteral("PRICE"), ftFloat);
    goods.CreateDataSet();
    ContentLayout l(unique(QStringLiteral("Fields")));
    auto own = std::make_unique<TClientDataSet>();
    own->Name = QStringLiteral("frds");
    own->FieldDefs.Add(QStringLiteral("CODE"), ftInteger);
    own->FieldDefs.Add(QStringLiteral("TITLE"), ftString, 20);
    own->CreateDataSet();
    new TQRDataSetComponent(std::move(own), l.window.get());
    l.rep->DataSet = &goods;
    l.dbimage->DataField = QStringLiteral("price");
    const QStringList all{QStringLiteral("CODE"), QStringLiteral("TITLE"), QStringLiteral("NAME"),
                          QStringLiteral("PRICE")};

    l.editing([&](TQREditPanelForm *p) {
        // The data image gets the field list as data texts do.
        l.select({l.dbimage});
        ASSERT_TRUE(p->BtnEditCaption->isEnabled());
        kw::widgets::pushModalAnswer([&](QDialog *d) {
            auto *f = qobject_cast<TreFieldsListForm *>(d);
            ASSERT_NE(f, nullptr) << d->metaObject()->className();
            EXPECT_EQ(f->windowTitle(), QStringLiteral("Список полей"));
            QStringList items;
            for (int i = 0; i < f->List->count(); ++i)
                items << f->List->item(i)->text();
            EXPECT_EQ(items, all);
            ASSERT_NE(f->List->currentItem(), nullptr);
            EXPECT_EQ(f->List->currentItem()->text(), QStringLiteral("PRICE"));
            f->List->setCurrentRow(1);
            f->BitBtnOk->click();
        });
        p->BtnEditCaption->click();
        EXPECT_EQ(l.dbimage->DataField, QStringLiteral("TITLE"));
        EXPECT_EQ(p->EditCaption->text(), QStringLiteral("TITLE"));

        // A data text: closing the list changes nothing; OK without a choice empties it.
        l.select({l.field});
        kw::widgets::pushModalAnswer([&](QDialog *d) {
            auto *f = qobject_cast<TreFieldsListForm *>(d);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->List->currentItem()->text(), QStringLiteral("NAME"));
            f->List->setCurrentRow(3);
            f->reject();
        });
        p->BtnEditCaption->click();
        EXPECT_EQ(l.field->DataField, QStringLiteral("NAME"));
        kw::widgets::pushModalAnswer([&](QDialog *d) {
            auto *f = qobject_cast<TreFieldsListForm *>(d);
            ASSERT_NE(f, nullptr);
            f->List->clearSelection();
            f->BitBtnOk->click();
        });
        p->BtnEditCaption->click();
        EXPECT_EQ(l.field->DataField, QString());
    });
    l.rep->DataSet = nullptr;
}

TEST_F(PanelContentTest, ExpressionBuilderTextDialogAndOpenDialog)
{
    ContentLayout l(unique(QStringLiteral("Editors")));
    const QString file = tmp.write(QStringLiteral("memo.txt"), kw::toWin1251(u"Строка 1\r\nСтрока 2"));
    // Answers the expression builder: checks its heading, then puts a text and
    // confirms it, or cancels.
    const auto builder = [](const QString &heading, const QString &current, const QString &typed) {
        kw::widgets::pushModalAnswer([=](QDialog *d) {
            auto *b = qobject_cast<TQRExpressionBuilder *>(d);
            ASSERT_NE(b, nullptr) << d->metaObject()->className();
            auto *label = b->findChild<QLabel *>(QStringLiteral("HeadingLabel"));
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), heading);
            EXPECT_EQ(b->Expression(), current);
            if (typed.isNull()) {
                b->reject();
                return;
            }
            b->SetExpression(typed);
            b->accept();
        });
    };
    Messages said;
    l.editing([&](TQREditPanelForm *p) {
        l.select({l.expr});
        builder(QStringLiteral("Введите выражение"), QStringLiteral("PRICE*2"), QStringLiteral("SUM(PRICE)\r\n*2"));
        p->BtnEditCaption->click();
        EXPECT_EQ(l.expr->Expression, QStringLiteral("SUM(PRICE)*2"));

        l.select({l.barcode});
        builder(QStringLiteral("Введите выражение"), QStringLiteral("123"), QStringLiteral("CODE"));
        p->BtnEditCaption->click();
        EXPECT_EQ(l.barcode->Value, QStringLiteral("CODE"));

        l.select({l.group});
        builder(QStringLiteral("Введите выражение смены группы"), QStringLiteral("GROUPCODE"), QString());
        p->BtnEditCaption->click();
        EXPECT_EQ(l.group->Expression, QStringLiteral("GROUPCODE"));
        builder(QStringLiteral("Введите выражение смены группы"), QStringLiteral("GROUPCODE"),
                QStringLiteral("ID_GROUP"));
        p->BtnEditCaption->click();
        EXPECT_EQ(l.group->Expression, QStringLiteral("ID_GROUP"));

        // Labels and system data: "Ввод текста:", line breaks kept.
        struct TextCase
        {
            TQRControl *element;
            std::function<QString()> value;
        };
        for (const TextCase &c : {TextCase{l.label1, [&] { return l.label1->Caption; }},
                                  TextCase{l.sys, [&] { return l.sys->Text; }}}) {
            l.select({c.element});
            const QString before = c.value();
            kw::widgets::pushModalAnswer([&](QDialog *d) {
                auto *f = qobject_cast<TGetMemoTextForm *>(d);
                ASSERT_NE(f, nullptr) << d->metaObject()->className();
                EXPECT_EQ(f->windowTitle(), QStringLiteral("Ввод текста:"));
                EXPECT_EQ(f->Memo->toPlainText(), before);
                EXPECT_EQ(f->BitBtnCancel->text(), QStringLiteral("Отмена"));
                f->Memo->setPlainText(QStringLiteral("не нужно"));
                f->BitBtnCancel->click();
            });
            p->BtnEditCaption->click();
            EXPECT_EQ(c.value(), before);
            kw::widgets::pushModalAnswer([&](QDialog *d) {
                auto *f = qobject_cast<TGetMemoTextForm *>(d);
                ASSERT_NE(f, nullptr);
                EXPECT_EQ(f->BitBtnOk->text(), QStringLiteral("OK"));
                f->Memo->setPlainText(QStringLiteral("Первая\nВторая"));
                f->BitBtnOk->click();
            });
            p->BtnEditCaption->click();
            EXPECT_EQ(c.value(), QStringLiteral("Первая\r\nВторая"));
        }
        // The caption with its break comes back into the dialog as two lines.
        l.select({l.label1});
        kw::widgets::pushModalAnswer([&](QDialog *d) {
            auto *f = qobject_cast<TGetMemoTextForm *>(d);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->Memo->toPlainText(), QStringLiteral("Первая\nВторая"));
            f->reject();
        });
        p->BtnEditCaption->click();

        // A memo: the open dialog; the chosen file is named and loaded.
        l.select({l.memo});
        kw::widgets::pushModalResult(QDialog::Rejected);
        p->BtnEditCaption->click();
        EXPECT_EQ(TRepoEdit::GetDopParam(l.memo, QStringLiteral("LINES")), QString());
        kw::widgets::pushModalAnswer([&](QDialog *d) {
            auto *f = qobject_cast<QFileDialog *>(d);
            ASSERT_NE(f, nullptr) << d->metaObject()->className();
            EXPECT_EQ(f, p->OpenDialog);
            chooseFile(f, file);
        });
        p->BtnEditCaption->click();
        EXPECT_EQ(TRepoEdit::GetDopParam(l.memo, QStringLiteral("LINES")), file);
        EXPECT_EQ(l.memo->Lines, (QStringList{QStringLiteral("Строка 1"), QStringLiteral("Строка 2")}));
    });
    EXPECT_TRUE(said.boxes.isEmpty()) << said.boxes.join(u'\n').toStdString();
}

// ---- extra properties
// --------------------------------------------------------------------------------------

TEST_F(PanelContentTest, ThePictureDialogNamesAndLoadsTheImagesPicture)
{
    ContentLayout l(unique(QStringLiteral("Picture")));
    QImage picture(9, 4, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    const QString bmp = tmp.file(QStringLiteral("logo.bmp"));
    ASSERT_TRUE(picture.save(bmp));
    Messages said;
    l.editing([&](TQREditPanelForm *p) {
        l.select({l.image});
        ASSERT_TRUE(p->BtnDopParams->isEnabled());
        kw::widgets::pushModalResult(QDialog::Rejected);
        p->BtnDopParams->click();
        EXPECT_EQ(TRepoEdit::GetDopParam(l.image, QStringLiteral("PICTURE")), QString());
        EXPECT_TRUE(l.image->Picture().isNull());
        kw::widgets::pushModalAnswer([&](QDialog *d) {
            auto *f = qobject_cast<QFileDialog *>(d);
            ASSERT_EQ(f, p->OpenPictureDialog);
            chooseFile(f, bmp);
        });
        p->BtnDopParams->click();
        EXPECT_EQ(TRepoEdit::GetDopParam(l.image, QStringLiteral("PICTURE")), bmp);
        EXPECT_EQ(l.image->Picture().size(), QSize(9, 4));
        EXPECT_EQ(p->EditCaption->text(), bmp);
    });
    EXPECT_TRUE(said.boxes.isEmpty()) << said.boxes.join(u'\n').toStdString();
}

TEST_F(PanelContentTest, TheShapeEditorCopiesBackOnlyOnAcceptAndTheVariantKeepsIt)
{
    const QString name = unique(QStringLiteral("Shape"));
    ContentLayout l(name);
    l.shape->Shape = TQRShapeType::qrsCircle;
    l.shape->Pen = TQRPen{clRed, TQRPenMode::pmCopy, TQRPenStyle::psDash, 3};
    l.shape->Brush = TQRBrush{clYellow, TQRBrushStyle::bsCross};
    l.shape->RoundFactor = 0.25;
    const TQRPen newPen{clBlue, TQRPenMode::pmXor, TQRPenStyle::psDot, 5};
    const auto change = [&](TEditShapeForm *f) {
        f->EditShapeType->setCurrentIndex(int(TQRShapeType::qrsRoundRect));
        f->EditWidth->setValue(5);
        f->EditStyle->setCurrentIndex(int(TQRPenStyle::psDot));
        f->EditMode->setCurrentIndex(int(TQRPenMode::pmXor));
        f->SeeImage->Pen.Color = clBlue;
        f->SeeImage->Brush = TQRBrush{clGreen, TQRBrushStyle::bsSolid};
        f->ApplyRoundFactor(QStringLiteral("0,4"));
    };
    l.editing([&](TQREditPanelForm *p) {
        l.select({l.shape});
        ASSERT_TRUE(p->BtnDopParams->isEnabled());
        kw::widgets::pushModalAnswer([&](QDialog *d) {
            auto *f = qobject_cast<TEditShapeForm *>(d);
            ASSERT_NE(f, nullptr) << d->metaObject()->className();
            // The element's values, and the controls set up from them.
            EXPECT_EQ(f->SeeImage->Shape, TQRShapeType::qrsCircle);
            EXPECT_EQ(f->SeeImage->Pen, l.shape->Pen);
            EXPECT_EQ(f->SeeImage->Brush, l.shape->Brush);
            EXPECT_DOUBLE_EQ(f->SeeImage->RoundFactor, 0.25);
            EXPECT_EQ(f->EditShapeType->currentIndex(), int(TQRShapeType::qrsCircle));
            EXPECT_EQ(f->EditWidth->value(), 3);
            change(f);
            EXPECT_EQ(l.shape->Shape, TQRShapeType::qrsCircle) << "nothing copied before the answer";
            f->BtnCancel->click();
        });
        p->BtnDopParams->click();
        EXPECT_EQ(l.shape->Shape, TQRShapeType::qrsCircle);
        EXPECT_EQ(l.shape->Pen.Width, 3);
        EXPECT_DOUBLE_EQ(l.shape->RoundFactor, 0.25);

        kw::widgets::pushModalAnswer([&](QDialog *d) {
            auto *f = qobject_cast<TEditShapeForm *>(d);
            ASSERT_NE(f, nullptr);
            change(f);
            EXPECT_EQ(f->BtnOk->text(), QStringLiteral("Принять"));
            f->BtnOk->click();
        });
        p->BtnDopParams->click();
        EXPECT_EQ(l.shape->Shape, TQRShapeType::qrsRoundRect);
        EXPECT_EQ(l.shape->Pen, newPen);
        EXPECT_EQ(l.shape->Brush, (TQRBrush{clGreen, TQRBrushStyle::bsSolid}));
        EXPECT_DOUBLE_EQ(l.shape->RoundFactor, 0.4);
        l.edit->SaveReport();
    });
    ContentLayout next(name);
    next.edit->RestoreReport();
    EXPECT_EQ(next.shape->Shape, TQRShapeType::qrsRoundRect);
    EXPECT_EQ(next.shape->Pen, newPen);
    EXPECT_DOUBLE_EQ(next.shape->RoundFactor, 0.4);
}

TEST_F(PanelContentTest, TheBarCodeEditorCopiesSixteenValuesBackOnlyOnAccept)
{
    const QString name = unique(QStringLiteral("Barcode"));
    ContentLayout l(name);
    TREBarcode *b = l.barcode;
    b->Value = QStringLiteral("CODE");
    b->SupplementalValue = QStringLiteral("'12'");
    b->BarCodeType = TQRBarcodeType::bcEAN_13;
    b->Code128Subset = TQRCode128Subset::csCodeA;
    b->Color = clYellow;
    b->BarColor = clRed;
    b->Font.Name = QStringLiteral("Courier New");
    b->Font.Size = 9;
    b->BarToSpaceRatio = 2.5;
    b->BarWidth = 8;
    b->AddCheckChar = true;
    b->ShowCode = false;
    b->ShowGuardChars = false;
    b->TallGuardbars = false;
    b->BearerBars = true;
    b->CheckFormat = false;

    // The sixteen values, as one comparable text.
    const auto values = [](const TREBarcode *e) {
        return QStringList{e->Value,
                           e->SupplementalValue,
                           QString::number(int(e->BarCodeType)),
                           QString::number(int(e->Code128Subset)),
                           QString::number(e->Color),
                           QString::number(e->BarColor),
                           e->Font.Name + u'/' + QString::number(e->Font.Size) + u'/'
                               + QString::number(e->Font.Bold),
                           QString::number(e->BarToSpaceRatio),
                           QString::number(e->BarWidth),
                           QString::number(e->AddCheckChar),
                           QString::number(e->NullsBefore()),
                           QString::number(e->ShowCode),
                           QString::number(e->ShowGuardChars),
                           QString::number(e->TallGuardbars),
                           QString::number(e->BearerBars),
                           QString::number(e->CheckFormat)}
            .join(u';');
    };
    const QString before = values(b);
    const auto change = [](TREBarcode *e) {
        e->Value = QStringLiteral("ID_GOODS");
        e->SupplementalValue = QStringLiteral("'5'");
        e->BarCodeType = TQRBarcodeType::bcCode39;
        e->Code128Subset = TQRCode128Subset::csCodeC;
        e->Color = clWhite;
        e->BarColor = clBlue;
        e->Font.Name = QStringLiteral("Times New Roman");
        e->Font.Size = 12;
        e->Font.Bold = true;
        e->BarToSpaceRatio = 3;
        e->BarWidth = 6;
        e->AddCheckChar = false;
        e->SetNullsBefore(true);
        e->ShowCode = true;
        e->ShowGuardChars = true;
        e->TallGuardbars = true;
        e->BearerBars = false;
        e->CheckFormat = true;
    };
    TREBarcode expected;
    change(&expected);
    QString after;
    l.editing([&](TQREditPanelForm *p) {
        l.select({b});
        ASSERT_TRUE(p->BtnDopParams->isEnabled());
        kw::widgets::pushModalAnswer([&](QDialog *d) {
            auto *f = qobject_cast<TEditBarCodeForm *>(d);
            ASSERT_NE(f, nullptr) << d->metaObject()->className();
            EXPECT_EQ(values(f->EditBarcode), before);
            EXPECT_EQ(f->EditValue->text(), QStringLiteral("CODE")) << "controls set up from the element";
            change(f->EditBarcode);
            f->BtnCancel->click();
        });
        p->BtnDopParams->click();
        EXPECT_EQ(values(b), before);

        kw::widgets::pushModalAnswer([&](QDialog *d) {
            auto *f = qobject_cast<TEditBarCodeForm *>(d);
            ASSERT_NE(f, nullptr);
            change(f->EditBarcode);
            EXPECT_EQ(f->BtnOk->text(), QStringLiteral("Принять"));
            f->BtnOk->click();
        });
        p->BtnDopParams->click();
        after = values(b);
        EXPECT_EQ(after, values(&expected));
        EXPECT_EQ(p->EditCaption->text(), QStringLiteral("ID_GOODS")) << "the panel shows the new value";
        l.edit->SaveReport();
    });
    ContentLayout next(name);
    next.edit->RestoreReport();
    EXPECT_EQ(values(next.barcode), after);
}

} // namespace
