// The layout editor's tool panel writing fonts, bounds, frames, flags, colours,
// masks and band options into the selected elements, and arranging them; driven
// in edit mode on an offscreen window, its dialogs answered as a user would.

#include "app/ExceptionHandlerUnit.h"
#include "core/kwMessageUnit.h"
#include "grids/kwColorDialogUnit.h"
#include "platform/printing/QRElements.h"
#include "platform/printing/QRPrinter.h"
#include "platform/printing/QuickRep.h"
#include "platform/widgets/Dialogs.h"
#include "reports/PanelUnit.h"
#include "reports/REBarcodeUnit.h"
#include "reports/RepoEditDesign.h"
#include "reports/RepoEditUnit.h"
#include "reports/ReportsInstall.h"
#include "support/TempDir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace panelprops {

constexpr double kMMPerPixel = 25.4 / 96;

// A window with a layout 280 pixels wide with margins of 40, so its bands are
// 200 pixels wide: a title band 100 high with two labels, a detail band 60 high
// with a data field.
struct PanelLayout
{
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    TQuickRep *rep = nullptr;
    TRepoEdit *edit = nullptr;
    TQRBand *title = nullptr, *detail = nullptr;
    TQRLabel *label1 = nullptr, *label2 = nullptr;
    TQRDBText *field = nullptr;

    explicit PanelLayout(const QString &reportName)
    {
        rep = new TQuickRep(window.get());
        rep->SetName(QStringLiteral("QRep"));
        rep->Page.PaperSize = TQRPaperSize::Custom;
        rep->Page.WidthMM = 280 * kMMPerPixel;
        rep->Page.LengthMM = 400 * kMMPerPixel;
        rep->Page.LeftMarginMM = rep->Page.RightMarginMM = 40 * kMMPerPixel;
        rep->Page.TopMarginMM = rep->Page.BottomMarginMM = 20 * kMMPerPixel;
        title = band(TQRBandType::rbTitle, QStringLiteral("TitleBand1"), 100);
        detail = band(TQRBandType::rbDetail, QStringLiteral("DetailBand1"), 60);
        label1 = element<TQRLabel>(title, QStringLiteral("QRLabel1"), QRect(10, 10, 60, 20));
        label1->Caption = QStringLiteral("Итого");
        label2 = element<TQRLabel>(title, QStringLiteral("QRLabel2"), QRect(100, 10, 60, 20));
        label2->Caption = QStringLiteral("Всего");
        field = element<TQRDBText>(detail, QStringLiteral("QRDBText1"), QRect(10, 10, 80, 20));
        edit = new TRepoEdit(window.get());
        edit->Loaded();
        edit->ReportName = reportName;
        edit->VariantName = QStringLiteral("- Вариант по умолчанию -");
    }
    template <typename T = TQRBand> T *band(TQRBandType type, const QString &name, int height)
    {
        auto *b = new T(window.get());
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
    TQREditPanelForm *panel() const { return edit->ThPanel; }
    void select(const QList<TQRControl *> &elements)
    {
        edit->SelectedList->Clear();
        for (TQRControl *c : elements)
            edit->SelectedList->Add(c);
    }

    // Runs edit mode; Body runs once the window shows, then the window closes
    // without the save question.
    void editing(const std::function<void()> &Body)
    {
        bool ran = false;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!edit->IsEditing)
                return;
            poll.stop();
            Body();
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

// The texts of the message boxes shown; every other dialog is cancelled.
struct Messages
{
    QStringList texts;
    Messages()
    {
        kw::widgets::setDefaultModalAnswer([this](QDialog *d) {
            if (auto *m = qobject_cast<TMessageForm *>(d))
                texts << m->Labmess->text();
            d->reject();
        });
    }
    ~Messages() { kw::widgets::clearModalAnswers(); }
};

// The bottom-right handle of a selected element sits on its corner.
void expectHandlesOn(TRepoEdit *e, TQRControl *c)
{
    const QRect r = e->ReportRect(c);
    TRectLabel *h = e->SelectedList->Handle(c, TRectLabType::rlBottomRight);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->pos(), QPoint(r.x() + r.width() - 2, r.y() + r.height() - 2))
        << c->Name().toStdString();
}

// Counts the paints of a widget.
struct PaintCounter : QObject
{
    int paints = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

class PanelPropertyTest : public kw::test::TempDirTest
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

// ---- font
// ----------------------------------------------------------------------------------------

TEST_F(PanelPropertyTest, BoldIsAddedToLabelsOfDifferentStylesAndTakenAwayAgain)
{
    PanelLayout l(unique(QStringLiteral("Bold")));
    l.label1->Font.Italic = true;
    l.label2->Font.Underline = true;
    l.label2->Font.StrikeOut = true;
    Messages said;
    l.editing([&] {
        TQREditPanelForm *p = l.panel();
        l.select({l.label1, l.label2});
        ASSERT_TRUE(p->BtnFontBold->isEnabled());
        ASSERT_FALSE(p->BtnFontBold->isChecked());
        p->BtnFontBold->click();
        EXPECT_TRUE(l.label1->Font.Bold);
        EXPECT_TRUE(l.label1->Font.Italic);
        EXPECT_FALSE(l.label1->Font.Underline);
        EXPECT_TRUE(l.label2->Font.Bold);
        EXPECT_TRUE(l.label2->Font.Underline);
        EXPECT_TRUE(l.label2->Font.StrikeOut);
        EXPECT_FALSE(l.label2->Font.Italic);

        p->BtnFontBold->click();
        EXPECT_FALSE(l.label1->Font.Bold);
        EXPECT_FALSE(l.label2->Font.Bold);
        EXPECT_TRUE(l.label1->Font.Italic);
        EXPECT_TRUE(l.label2->Font.StrikeOut);

        // Italic, underline and strike-out each change their own flag only.
        p->BtnFontStrikeOut->click(); // the first label's state: off, so it goes on
        EXPECT_TRUE(l.label1->Font.StrikeOut);
        EXPECT_TRUE(l.label2->Font.StrikeOut);
        EXPECT_TRUE(l.label2->Font.Underline);
        p->BtnFontItalic->click(); // on for the first: off for both
        EXPECT_FALSE(l.label1->Font.Italic);
        EXPECT_FALSE(l.label2->Font.Italic);
        EXPECT_TRUE(said.texts.isEmpty());
    });
}

TEST_F(PanelPropertyTest, FontDialogStartsFromTheFirstElementAndCancelChangesNothing)
{
    PanelLayout l(unique(QStringLiteral("FontDlg")));
    l.label1->Font.Name = QStringLiteral("Times New Roman");
    l.label1->Font.Size = 14;
    l.label1->Font.Color = clRed;
    l.label1->Font.Charset = 204;
    l.label2->Font.Italic = true;
    Messages said;
    l.editing([&] {
        TQREditPanelForm *p = l.panel();
        l.select({l.label1, l.label2, l.title});
        const TQRFont before1 = l.label1->Font, before2 = l.label2->Font,
                      beforeBand = l.title->Font;

        // Cancelled: every font as it was, yet the handles and the panel are refreshed.
        TRectLabel *h = l.edit->SelectedList->Handle(l.label2, TRectLabType::rlBottomRight);
        h->move(0, 0);
        ++p->InButtonsSetting;
        p->EditFont->setEditText(QStringLiteral("Stale"));
        --p->InButtonsSetting;
        QFont started;
        kw::widgets::pushModalAnswer([&](QDialog *d) {
            started = static_cast<QFontDialog *>(d)->currentFont();
            d->reject();
        });
        p->BtnFont->click();
        EXPECT_EQ(started.pointSize(), 14);
        EXPECT_EQ(started.family(), QRFontFamily(QStringLiteral("Times New Roman")));
        EXPECT_EQ(l.label1->Font, before1);
        EXPECT_EQ(l.label2->Font, before2);
        EXPECT_EQ(l.title->Font, beforeBand);
        expectHandlesOn(l.edit, l.label2);
        EXPECT_EQ(p->EditFont->currentText(), QStringLiteral("Times New Roman"));

        // Confirmed: every selected element gets the dialog's font, with the first one's colour and
        // set.
        QFont got;
        kw::widgets::pushModalAnswer([&](QDialog *d) {
            auto *f = static_cast<QFontDialog *>(d);
            QFont chosen(QRFontFamily(QStringLiteral("Courier New")));
            chosen.setPointSize(16);
            chosen.setBold(true);
            f->setCurrentFont(chosen);
            f->accept();
            got = f->selectedFont();
        });
        p->BtnFont->click();
        ASSERT_EQ(got.pointSize(), 16);
        ASSERT_TRUE(got.bold());
        for (TQRControl *c :
             {static_cast<TQRControl *>(l.label1), static_cast<TQRControl *>(l.label2),
              static_cast<TQRControl *>(l.title)}) {
            SCOPED_TRACE(c->Name().toStdString());
            EXPECT_EQ(c->Font.Name, got.family());
            EXPECT_EQ(c->Font.Size, 16);
            EXPECT_TRUE(c->Font.Bold);
            EXPECT_FALSE(c->Font.Italic);
            EXPECT_EQ(c->Font.Color, clRed);
            EXPECT_EQ(c->Font.Charset, 204);
        }
        EXPECT_TRUE(p->BtnFontBold->isChecked());

        // Confirming the font the dialog started with keeps the layout's own name.
        kw::widgets::pushModalAnswer([](QDialog *d) { d->accept(); });
        l.label1->Font.Name = QStringLiteral("Arial");
        p->BtnFont->click();
        EXPECT_EQ(l.label2->Font.Name, QStringLiteral("Arial"));
        EXPECT_TRUE(said.texts.isEmpty());
    });
}

TEST_F(PanelPropertyTest, FontSizeMustBeAWholeNumber)
{
    PanelLayout l(unique(QStringLiteral("Size")));
    InstallGlobalExceptionHandler();
    QStringList errors;
    const int id = AddExceptionListener([&](const TExceptionInfo &e) { errors << e.Message; });
    Messages said;
    l.editing([&] {
        TQREditPanelForm *p = l.panel();
        l.select({l.label1, l.title});
        p->EditFontSize->setEditText(QStringLiteral("14"));
        EXPECT_EQ(l.label1->Font.Size, 14);
        EXPECT_EQ(l.title->Font.Size, 14);
        EXPECT_TRUE(errors.isEmpty());

        p->EditFontSize->setEditText(QStringLiteral("1a"));
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].contains(QStringLiteral("'1a'"))) << errors[0].toStdString();
        EXPECT_EQ(l.label1->Font.Size, 14);
        EXPECT_EQ(l.title->Font.Size, 14);

        // A box emptied before the next size is typed is no error.
        p->EditFontSize->setEditText(QString());
        EXPECT_EQ(errors.size(), 1);
        EXPECT_EQ(l.label1->Font.Size, 14);
        p->EditFontSize->setEditText(QStringLiteral("9"));
        EXPECT_EQ(l.label1->Font.Size, 9);
    });
    RemoveExceptionListener(id);
}

// ---- every other control
// ---------------------------------------------------------------------------

TEST_F(PanelPropertyTest, EachControlWritesEverySelectedElementThatHasItsProperty)
{
    PanelLayout l(unique(QStringLiteral("Writes")));
    auto *expr = l.element<TQRExpr>(l.detail, QStringLiteral("QRExpr1"), QRect(100, 10, 60, 20));
    auto *sys =
        l.element<TQRSysData>(l.detail, QStringLiteral("QRSysData1"), QRect(100, 35, 60, 20));
    auto *image = l.element<TQRImage>(l.title, QStringLiteral("QRImage1"), QRect(10, 40, 40, 40));
    auto *dbimage =
        l.element<TQRDBImage>(l.title, QStringLiteral("QRDBImage1"), QRect(60, 40, 40, 40));
    auto *rich =
        l.element<TQRRichText>(l.title, QStringLiteral("QRRichText1"), QRect(110, 40, 40, 40));
    auto *code =
        l.element<TREBarcode>(l.title, QStringLiteral("REBarcode1"), QRect(160, 40, 30, 40));
    auto *page = l.band(TQRBandType::rbPageHeader, QStringLiteral("PageHeaderBand1"), 30);
    Messages said;
    l.editing([&] {
        TQREditPanelForm *p = l.panel();
        struct Case
        {
            const char *what;
            QList<TQRControl *> selection;
            std::function<void()> act;
            std::function<void()> check;
        };
        const QList<Case> cases = {
            {"font name",
             {l.label1, rich, code},
             [&] { p->EditFont->setEditText(QStringLiteral("Courier New")); },
             [&] {
                 for (TQRControl *c :
                      {static_cast<TQRControl *>(l.label1), static_cast<TQRControl *>(rich),
                       static_cast<TQRControl *>(code)})
                     EXPECT_EQ(c->Font.Name, QStringLiteral("Courier New"));
             }},
            {"font colour",
             {l.label2, l.detail},
             [&] { p->EditFontColor->SetSelected(clBlue); },
             [&] {
                 EXPECT_EQ(l.label2->Font.Color, clBlue);
                 EXPECT_EQ(l.detail->Font.Color, clBlue);
             }},
            {"alignment right, then centre",
             {l.label1, rich},
             [&] {
                 p->BtnAlignRight->click();
                 EXPECT_EQ(p->ChosenTextAlignment(), 1);
                 EXPECT_EQ(l.label1->Alignment, TQRAlignment::taRightJustify);
                 EXPECT_EQ(rich->Alignment, TQRAlignment::taRightJustify);
                 p->BtnAlignCenter->click();
             },
             [&] {
                 EXPECT_EQ(p->ChosenTextAlignment(), 2);
                 EXPECT_FALSE(p->BtnAlignRight->isChecked());
                 EXPECT_EQ(l.label1->Alignment, TQRAlignment::taCenter);
                 EXPECT_EQ(rich->Alignment, TQRAlignment::taCenter);
             }},
            {"left and top line the elements up",
             {l.label1, l.label2},
             [&] {
                 p->EditLeft->setValue(33);
                 p->EditTop->setValue(44);
             },
             [&] {
                 EXPECT_EQ(QPoint(l.label1->Left(), l.label1->Top()), QPoint(33, 44));
                 EXPECT_EQ(QPoint(l.label2->Left(), l.label2->Top()), QPoint(33, 44));
                 expectHandlesOn(l.edit, l.label2);
             }},
            {"switched off, then on",
             {l.label1, l.field},
             [&] {
                 p->EditEnabled->setChecked(false);
                 EXPECT_FALSE(l.label1->Enabled);
                 EXPECT_FALSE(l.field->Enabled);
                 ASSERT_NE(l.edit->EnabledMarker(l.field), nullptr);
                 EXPECT_TRUE(l.edit->EnabledMarker(l.field)->isVisible());
                 p->EditEnabled->setChecked(true);
             },
             [&] {
                 EXPECT_TRUE(l.label1->Enabled);
                 EXPECT_TRUE(l.field->Enabled);
                 EXPECT_FALSE(l.edit->EnabledMarker(l.label1)->isVisible());
             }},
            {"frame of an element, a band and the report",
             {l.label1, l.title, l.rep},
             [&] {
                 p->BtnFrameLeft->click();
                 p->BtnFrameBottom->click();
                 p->EditFrameWidth->setValue(3);
                 p->EditFrameColor->SetSelected(clGreen);
                 p->EditFrameStyle->setCurrentIndex(int(TQRPenStyle::psDot));
             },
             [&] {
                 for (TQRControl *c :
                      {static_cast<TQRControl *>(l.label1), static_cast<TQRControl *>(l.title),
                       static_cast<TQRControl *>(l.rep)}) {
                     EXPECT_TRUE(c->Frame.DrawLeft);
                     EXPECT_TRUE(c->Frame.DrawBottom);
                     EXPECT_FALSE(c->Frame.DrawTop);
                     EXPECT_FALSE(c->Frame.DrawRight);
                     EXPECT_EQ(c->Frame.Width, 3);
                     EXPECT_EQ(c->Frame.Color, clGreen);
                     EXPECT_EQ(c->Frame.Style, TQRPenStyle::psDot);
                 }
             }},
            {"word wrap off",
             {l.label1, expr},
             [&] { p->BtnWordWrap->click(); },
             [&] {
                 EXPECT_FALSE(l.label1->WordWrap);
                 EXPECT_FALSE(expr->WordWrap);
             }},
            {"auto size of labels and pictures",
             {l.label2, image},
             [&] { p->BtnAutosize->click(); },
             [&] {
                 EXPECT_TRUE(l.label2->AutoSize);
                 EXPECT_TRUE(image->AutoSize);
                 EXPECT_TRUE(p->BtnAutosize->isChecked());
             }},
            {"stretch of pictures, rich text and labels",
             {image, dbimage, rich},
             [&] { p->BtnAutoStretch->click(); },
             [&] {
                 EXPECT_TRUE(image->Stretch);
                 EXPECT_TRUE(dbimage->Stretch);
                 EXPECT_TRUE(rich->AutoStretch);
             }},
            {"stretch of a label",
             {l.label1},
             [&] { p->BtnAutoStretch->click(); },
             [&] { EXPECT_TRUE(l.label1->AutoStretch); }},
            {"pictures centred",
             {image, dbimage},
             [&] { p->BtnImageCenter->click(); },
             [&] {
                 EXPECT_TRUE(image->Center);
                 EXPECT_TRUE(dbimage->Center);
             }},
            {"background of a label, a band and a bar code",
             {l.label1, l.detail, code},
             [&] { p->EditColor->SetSelected(clYellow); },
             [&] {
                 EXPECT_EQ(l.label1->Color, clYellow);
                 EXPECT_EQ(l.detail->Color, clYellow);
                 EXPECT_EQ(code->Color, clYellow);
             }},
            {"window brush of any element",
             {image, l.title},
             [&] {
                 p->EditBrushColor->SetSelected(clMaroon);
                 p->EditBrushStyle->setCurrentIndex(int(TQRBrushStyle::bsCross));
             },
             [&] {
                 EXPECT_EQ(image->Brush.Color, clMaroon);
                 EXPECT_EQ(l.title->Brush.Style, TQRBrushStyle::bsCross);
             }},
            {"mask of data texts and expressions",
             {l.field, expr},
             [&] { p->EditMask->setEditText(QStringLiteral("#.00")); },
             [&] {
                 EXPECT_EQ(l.field->Mask, QStringLiteral("#.00"));
                 EXPECT_EQ(expr->Mask, QStringLiteral("#.00"));
             }},
            {"mask typed in the middle",
             {l.field},
             [&] {
                 p->EditMask->lineEdit()->setCursorPosition(1);
                 p->EditMask->lineEdit()->insert(QStringLiteral("#"));
             },
             [&] {
                 EXPECT_EQ(l.field->Mask, QStringLiteral("##.00"));
                 EXPECT_EQ(p->EditMask->lineEdit()->cursorPosition(), 2);
             }},
            {"reset after print",
             {expr},
             [&] { p->BtnResetAfterPrint->click(); },
             [&] { EXPECT_TRUE(expr->ResetAfterPrint); }},
            {"system data kind",
             {sys},
             [&] { p->EditSysDATA->setCurrentIndex(int(TQRSysDataType::qrsPageNumber)); },
             [&] { EXPECT_EQ(sys->Data, TQRSysDataType::qrsPageNumber); }},
            {"band options",
             {l.detail, page},
             [&] {
                 p->BtnForceNewColumn->click();
                 p->BtnForceNewPage->click();
                 p->BtnAlignToBottom->click();
             },
             [&] {
                 for (TQRCustomBand *b : {static_cast<TQRCustomBand *>(l.detail),
                                          static_cast<TQRCustomBand *>(page)}) {
                     EXPECT_TRUE(b->ForceNewColumn);
                     EXPECT_TRUE(b->ForceNewPage);
                     EXPECT_TRUE(b->AlignToBottom);
                 }
             }},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            l.select(c.selection);
            c.act();
            c.check();
            EXPECT_EQ(p->InButtonsSetting, 0);
        }
        EXPECT_TRUE(said.texts.isEmpty());
    });
}

TEST_F(PanelPropertyTest, FillingTheControlsFromTheSelectionWritesNothing)
{
    PanelLayout l(unique(QStringLiteral("Guard")));
    Messages said;
    l.editing([&] {
        TQREditPanelForm *p = l.panel();
        l.select({l.label1, l.label2});
        ++p->InButtonsSetting;
        p->EditLeft->setValue(77);
        p->EditWidth->setValue(77);
        p->EditFont->setEditText(QStringLiteral("Courier New"));
        p->EditFontSize->setEditText(QStringLiteral("1a"));
        p->EditEnabled->setChecked(false);
        p->EditColor->SetSelected(clRed);
        p->EditFrameWidth->setValue(9);
        --p->InButtonsSetting;
        for (TQRLabel *e : {l.label1, l.label2}) {
            EXPECT_NE(e->Left(), 77);
            EXPECT_NE(e->Width(), 77);
            EXPECT_EQ(e->Font.Name, QStringLiteral("Arial"));
            EXPECT_EQ(e->Font.Size, 10);
            EXPECT_TRUE(e->Enabled);
            EXPECT_EQ(e->Color, clWhite);
            EXPECT_EQ(e->Frame.Width, 1);
        }
        // Selecting the second label alone fills the controls from it without writing.
        l.label2->Font.Size = 12;
        l.select({l.label2});
        EXPECT_EQ(l.label1->Font.Size, 10);
        EXPECT_EQ(p->EditFontSize->currentText(), QStringLiteral("12"));
        EXPECT_TRUE(said.texts.isEmpty());
    });
}

TEST_F(PanelPropertyTest, WidthAndHeightReplaceTheHandlesAroundTheNewBounds)
{
    PanelLayout l(unique(QStringLiteral("Sizes")));
    Messages said;
    l.editing([&] {
        TQREditPanelForm *p = l.panel();
        l.select({l.label1, l.label2});
        p->EditWidth->setValue(90);
        EXPECT_EQ(l.label1->Width(), 90);
        EXPECT_EQ(l.label2->Width(), 90);
        expectHandlesOn(l.edit, l.label1);
        expectHandlesOn(l.edit, l.label2);
        p->EditHeight->setValue(35);
        EXPECT_EQ(l.label1->Height(), 35);
        EXPECT_EQ(l.label2->Height(), 35);
        expectHandlesOn(l.edit, l.label1);
        expectHandlesOn(l.edit, l.label2);
        // A band's height moves the bands below it, and their elements' handles.
        l.select({l.title});
        p->EditHeight->setValue(120);
        EXPECT_EQ(l.title->Height(), 120);
        l.select({l.field});
        const QRect before = l.edit->ReportRect(l.field);
        l.select({l.title});
        p->EditHeight->setValue(130);
        l.select({l.field});
        EXPECT_EQ(l.edit->ReportRect(l.field).top(), before.top() + 10);
        expectHandlesOn(l.edit, l.field);
        // The panel shows the new size.
        l.select({l.label1});
        EXPECT_EQ(p->EditWidth->value(), 90);
    });
}

TEST_F(PanelPropertyTest, TransparencyRedrawsTheReportAtOnce)
{
    PanelLayout l(unique(QStringLiteral("Transp")));
    Messages said;
    l.editing([&] {
        TQREditPanelForm *p = l.panel();
        l.select({l.label1, l.field});
        QCoreApplication::processEvents();
        PaintCounter counter;
        l.edit->DesignView()->installEventFilter(&counter);
        p->BtnTransparent->click();
        EXPECT_GE(counter.paints, 1);
        EXPECT_TRUE(l.label1->Transparent);
        EXPECT_TRUE(l.field->Transparent);
        p->BtnTransparent->click();
        EXPECT_GE(counter.paints, 2);
        EXPECT_FALSE(l.label1->Transparent);
        l.edit->DesignView()->removeEventFilter(&counter);
    });
}

// ---- band options
// -----------------------------------------------------------------------------------

TEST_F(PanelPropertyTest, BandTypeRuleKeepsGroupsAndChangesTheOtherBands)
{
    PanelLayout l(unique(QStringLiteral("BandType")));
    auto *group = l.band<TQRGroup>(TQRBandType::rbGroupHeader, QStringLiteral("QRGroup1"), 30);
    auto *group2 = l.band<TQRGroup>(TQRBandType::rbGroupHeader, QStringLiteral("QRGroup2"), 30);
    auto *page = l.band(TQRBandType::rbPageHeader, QStringLiteral("PageHeaderBand1"), 30);
    auto *footer = l.band(TQRBandType::rbDetail, QStringLiteral("QRBand9"), 30);
    const QString notGroup =
        QStringLiteral("Нельзя присвоить тип \"Группа\" панели не типа \"Группа\"!");
    const QString groupOnly = QStringLiteral("Нельзя панели \"Группа\" присвоить другой тип!");
    Messages said;
    l.editing([&] {
        TQREditPanelForm *p = l.panel();
        // A detail band and a group made group headers: one message, nothing changes.
        l.select({l.detail, group});
        ASSERT_TRUE(p->EditBandType->isEnabled());
        p->EditBandType->setCurrentIndex(
            p->EditBandType->findText(QStringLiteral("Заголовок группы (Groupheader)")));
        EXPECT_EQ(said.texts, QStringList{notGroup});
        EXPECT_EQ(l.detail->BandType, TQRBandType::rbDetail);
        EXPECT_EQ(group->Role(), TQRBandType::rbGroupHeader);

        // A page header and a detail band made summaries: both change.
        said.texts.clear();
        l.select({page, l.detail});
        p->EditBandType->setCurrentIndex(
            p->EditBandType->findText(QStringLiteral("Конец отчета (Summary)")));
        EXPECT_TRUE(said.texts.isEmpty());
        EXPECT_EQ(page->BandType, TQRBandType::rbSummary);
        EXPECT_EQ(l.detail->BandType, TQRBandType::rbSummary);
        expectHandlesOn(l.edit, page);

        // Two groups among them: the message once for each, the other band changed.
        l.select({group, l.title, group2});
        p->EditBandType->setCurrentIndex(
            p->EditBandType->findText(QStringLiteral("Детализация (Detail)")));
        EXPECT_EQ(said.texts, (QStringList{groupOnly, groupOnly}));
        EXPECT_EQ(l.title->BandType, TQRBandType::rbDetail);
        EXPECT_EQ(group->Role(), TQRBandType::rbGroupHeader);
        EXPECT_EQ(group2->Role(), TQRBandType::rbGroupHeader);

        // A band made a group footer becomes the group's footer.
        l.select({footer});
        p->EditBandType->setCurrentIndex(
            p->EditBandType->findText(QStringLiteral("Конец группы (GroupFooter)")));
        EXPECT_EQ(footer->BandType, TQRBandType::rbGroupFooter);
        EXPECT_EQ(group->FooterBand.data(), footer);
    });
}

TEST_F(PanelPropertyTest, ZOrderFollowsTheSelectionOrder)
{
    PanelLayout l(unique(QStringLiteral("ZOrder")));
    auto *label3 = l.element<TQRLabel>(l.title, QStringLiteral("QRLabel3"), QRect(10, 50, 60, 20));
    Messages said;
    l.editing([&] {
        TQREditPanelForm *p = l.panel();
        l.select({l.label1, l.label2});
        p->BtnBringToFront->click();
        EXPECT_EQ(l.title->Controls(), (QList<TQRControl *>{label3, l.label1, l.label2}));
        l.select({l.label2, l.label1});
        p->BtnSendToBack->click();
        EXPECT_EQ(l.title->Controls(), (QList<TQRControl *>{l.label1, l.label2, label3}));
    });
}

// ---- arrangement
// ------------------------------------------------------------------------------------

TEST_F(PanelPropertyTest, ArrangementCommandsMoveTheOthersAfterTheReference)
{
    PanelLayout l(unique(QStringLiteral("Arrange")));
    Messages said;
    l.editing([&] {
        TQREditPanelForm *p = l.panel();
        // Each element: its place and size along the command's axis; the other axis is fixed.
        struct Case
        {
            const char *what;
            QToolButton *button;
            bool vertical;
            QList<QPair<int, int>> elements; // place, size
            QList<int> expected;             // places after the command
        };
        const QList<Case> cases = {
            {"AlLeft", p->BtnAlLeft, false, {{50, 100}, {7, 30}, {90, 10}}, {50, 50, 50}},
            {"AlRight", p->BtnAlRight, false, {{50, 100}, {0, 30}}, {50, 120}},
            {"AlTop", p->BtnAlTop, true, {{15, 20}, {40, 10}}, {15, 15}},
            {"AlBottom", p->BtnAlBottom, true, {{10, 40}, {0, 15}}, {10, 35}},
            {"AlHorCenter", p->BtnAlHorCenter, false, {{10, 31}, {100, 10}}, {10, 20}},
            {"AlVertCenter", p->BtnAlVertCenter, true, {{10, 31}, {60, 11}}, {10, 20}},
            {"AlHorSpace", p->BtnAlHorSpace, false, {{0, 20}, {50, 20}, {10, 20}}, {0, 5, 10}},
            {"AlHorSpace of four",
             p->BtnAlHorSpace,
             false,
             {{0, 5}, {7, 5}, {7, 5}, {10, 5}},
             {0, 3, 6, 10}},
            {"AlHorSpace leftwards",
             p->BtnAlHorSpace,
             false,
             {{100, 5}, {0, 5}, {0, 5}, {0, 5}},
             {100, 67, 34, 0}},
            {"AlVertSpace", p->BtnAlVertSpace, true, {{0, 10}, {30, 10}, {9, 10}}, {0, 4, 9}},
            {"AlHorSpace needs three", p->BtnAlHorSpace, false, {{0, 5}, {50, 5}}, {0, 50}},
            {"AlRight needs two", p->BtnAlRight, false, {{50, 100}}, {50}},
            {"AlVertCenter needs two", p->BtnAlVertCenter, true, {{30, 10}}, {30}},
            // Centring in the 200-pixel band: extent [10, 90), (200 - 80) / 2 - 10 = 50.
            {"centred across the band",
             p->BtnAlHORWIndCENTER,
             false,
             {{10, 30}, {50, 40}},
             {60, 100}},
            // Extent [0, 81): (200 - 81) / 2 = 59 (cut), - 0.
            {"centred across, odd extent",
             p->BtnAlHORWIndCENTER,
             false,
             {{50, 31}, {0, 41}},
             {109, 59}},
            // Extent [0, 301) wider than the band: (200 - 301) / 2 = -50 (cut toward zero).
            {"centred across, wider than the band",
             p->BtnAlHORWIndCENTER,
             false,
             {{0, 150}, {160, 141}},
             {-50, 110}},
            // The 100-pixel title band: extent [10, 50), (100 - 40) / 2 - 10 = 20.
            {"centred down the band", p->btnAlVertWindCenter, true, {{10, 20}, {30, 20}}, {30, 50}},
            {"centring needs two", p->btnAlVertWindCenter, true, {{10, 20}}, {10}},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            QList<TQRControl *> made;
            int n = 0;
            for (const auto &[at, size] : c.elements) {
                const QRect r = c.vertical ? QRect(20 + 30 * n, at, 25, size)
                                           : QRect(at, 10 + 25 * n, size, 20);
                made << l.element<TQRLabel>(l.title, QStringLiteral("Arr%1").arg(++n), r);
            }
            l.select(made);
            c.button->click();
            QList<int> places;
            for (TQRControl *e : made)
                places << (c.vertical ? e->Top() : e->Left());
            EXPECT_EQ(places, c.expected);
            for (TQRControl *e : made)
                expectHandlesOn(l.edit, e);
            l.select({});
            qDeleteAll(made);
        }
        EXPECT_TRUE(said.texts.isEmpty());
        EXPECT_EQ(p->BtnAlBottom->toolTip(), QStringLiteral("выравнивание по нижнему краю"));
        EXPECT_EQ(p->btnAlVertWindCenter->toolTip(),
                  QStringLiteral("Выравнивание компонентов по центру окна (вертикль)"));
    });
}

TEST_F(PanelPropertyTest, CentringTakesTheFirstElementsBandOnly)
{
    PanelLayout l(unique(QStringLiteral("Centre")));
    auto *inner = l.element<TQRLabel>(l.label2, QStringLiteral("QRLabel9"), QRect(5, 5, 10, 10));
    auto *third = l.element<TQRLabel>(l.title, QStringLiteral("QRLabel3"), QRect(0, 50, 20, 20));
    Messages said;
    l.editing([&] {
        TQREditPanelForm *p = l.panel();
        // label1 [10, 70) and label2 [100, 160) on the title; the field on the detail
        // band ends the run, and the label after it stays too.
        l.select({l.label1, l.label2, l.field, third});
        p->BtnAlHORWIndCENTER->click();
        // Extent [10, 160): (200 - 150) / 2 - 10 = 15.
        EXPECT_EQ(l.label1->Left(), 25);
        EXPECT_EQ(l.label2->Left(), 115);
        EXPECT_EQ(l.field->Left(), 10);
        EXPECT_EQ(third->Left(), 0);
        // The detail band is 60 high: the field alone [10, 30) moves to 20.
        l.select({l.field, l.label1});
        p->btnAlVertWindCenter->click();
        EXPECT_EQ(l.field->Top(), 20);
        EXPECT_EQ(l.label1->Top(), 10);
        // A first element placed on another element: only the handles are placed again.
        l.select({inner, l.label1});
        TRectLabel *h = l.edit->SelectedList->Handle(l.label1, TRectLabType::rlBottomRight);
        h->move(0, 0);
        p->BtnAlHORWIndCENTER->click();
        EXPECT_EQ(inner->Left(), 5);
        EXPECT_EQ(l.label1->Left(), 25);
        expectHandlesOn(l.edit, l.label1);
    });
}

// ---- the written layout as a variant
// -----------------------------------------------------------------

TEST_F(PanelPropertyTest, WrittenValuesSaveRestoreAndPrint)
{
    const QString name = unique(QStringLiteral("Saved"));
    auto *first = new PanelLayout(name);
    std::unique_ptr<PanelLayout> owner(first);
    Messages said;
    first->editing([&] {
        PanelLayout &l = *first;
        TQREditPanelForm *p = l.panel();
        l.select({l.label1});
        p->EditFontSize->setEditText(QStringLiteral("14"));
        p->BtnFontBold->click();
        p->BtnFontItalic->click();
        p->EditLeft->setValue(40);
        p->EditWidth->setValue(100);
        p->BtnFrameTop->click();
        p->EditFrameWidth->setValue(2);
        p->EditFrameStyle->setCurrentIndex(int(TQRPenStyle::psDash));
        p->EditColor->SetSelected(clYellow);
        p->BtnAlignRight->click();
        l.select({l.field});
        p->EditMask->setEditText(QStringLiteral("#.00"));
        l.select({l.detail});
        p->EditBandType->setCurrentIndex(int(TQRBandType::rbSummary));
        p->BtnForceNewPage->click();
        l.select({l.label2});
        p->EditEnabled->setChecked(false);
        l.edit->SaveReport();
    });
    ASSERT_TRUE(said.texts.isEmpty()) << said.texts.join(u'|').toStdString();

    PanelLayout next(name);
    next.edit->RestoreReport();
    const TQRFont &f = next.label1->Font;
    EXPECT_EQ(f.Size, 14);
    EXPECT_TRUE(f.Bold);
    EXPECT_TRUE(f.Italic);
    EXPECT_FALSE(f.Underline);
    EXPECT_EQ(next.label1->Left(), 40);
    EXPECT_EQ(next.label1->Width(), 100);
    EXPECT_EQ(next.label1->Frame, first->label1->Frame);
    EXPECT_TRUE(next.label1->Frame.DrawTop);
    EXPECT_EQ(next.label1->Frame.Width, 2);
    EXPECT_EQ(next.label1->Frame.Style, TQRPenStyle::psDash);
    EXPECT_EQ(next.label1->Color, clYellow);
    EXPECT_EQ(next.label1->Alignment, TQRAlignment::taRightJustify);
    EXPECT_EQ(next.field->Mask, QStringLiteral("#.00"));
    EXPECT_EQ(next.detail->BandType, TQRBandType::rbSummary);
    EXPECT_TRUE(next.detail->ForceNewPage);
    EXPECT_FALSE(next.label2->Enabled);

    // The next print: the caption in the new font at the new place, the switched-off label missing.
    next.rep->Prepare();
    const TQRPrinter *printer = next.rep->QRPrinter();
    ASSERT_GE(printer->PageCount(), 1);
    const TQRPageItem *caption = nullptr;
    for (const TQRPageItem &item : printer->Page(0).Items)
        if (item.Kind == TQRItemKind::Text && item.Text == QStringLiteral("Итого"))
            caption = &item;
    ASSERT_NE(caption, nullptr) << printer->PageTexts(0).join(u'|').toStdString();
    const TQRPageFont &pf = printer->Fonts().at(caption->Index);
    EXPECT_TRUE(pf.Bold);
    EXPECT_TRUE(pf.Italic);
    EXPECT_DOUBLE_EQ(pf.Size, 14);
    // Right-aligned inside [40 + 40, 40 + 40 + 100) pixels of the sheet.
    const double rightEdge = (40 + 40 + 100) * kMMPerPixel * 100;
    EXPECT_NEAR(caption->X + caption->W, rightEdge, 30);
    EXPECT_FALSE(printer->PageTexts(0).contains(QStringLiteral("Всего")));
}

} // namespace panelprops
