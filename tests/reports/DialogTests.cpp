// The bar-code and shape dialogs offscreen: each control writes only its own
// property of the preview element, the dialogs load from it, and a bad round
// factor goes to the program's exception handler.

#include "app/ExceptionHandlerUnit.h"
#include "grids/kwColorDialogUnit.h"
#include "platform/printing/QRElements.h"
#include "platform/printing/QRExpressionBuilder.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"
#include "reports/EditBarCodeUnit.h"
#include "reports/EditShapeUnit.h"
#include "reports/REBarcodeUnit.h"
#include "reports/ReportsInstall.h"
#include "support/QtPrinters.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// The properties the check boxes write, in the order of the boxes below.
QList<bool> flags(const TREBarcode &b)
{
    // NullsBefore() comes last and has no box in the six-box list, so comparing the whole list
    // also catches a box that changes it by accident.
    return {b.AddCheckChar, b.ShowCode, b.ShowGuardChars, b.TallGuardbars, b.BearerBars, b.CheckFormat, b.NullsBefore()};
}

// All seven flags are compared after each click, so a box tied to the wrong property, or to a
// second one besides its own, fails just like a box that writes nothing.
TEST(EditBarCodeForm, EachCheckBoxWritesOnlyItsProperty)
{
    TEditBarCodeForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Редактор штрих-кодов"));
    TREBarcode *b = form.EditBarcode;
    // The element is changed directly here, so CheckButtons has to bring the boxes in line with
    // it. A box out of step with its property would toggle the wrong way in the loop below.
    b->CheckFormat = false;
    form.CheckButtons();
    // Position i here must name the same property as position i in flags(), because the loop uses
    // one index for both.
    const QList<QCheckBox *> boxes{form.CheckAddCheckChar, form.CheckShowCode,   form.CheckShowGuardChars,
                                   form.CheckTallGuardBars, form.CheckBearerBars, form.CheckFormat};
    for (int i = 0; i < boxes.size(); ++i) {
        // Two clicks return the property to its starting value before the next box is tried.
        // CheckFormat, for example, goes from false to true and back to false.
        for (int round = 0; round < 2; ++round) {
            // The expectation is read from the element just before the click and only entry i is
            // inverted, so the test does not depend on the element's default values.
            QList<bool> expected = flags(*b);
            expected[i] = !expected[i];
            boxes[i]->click();
            EXPECT_EQ(flags(*b), expected) << boxes[i]->text().toStdString();
            EXPECT_EQ(boxes[i]->isChecked(), expected[i]);
        }
    }
}

TEST(EditBarCodeForm, NullsBeforeTicksCheckFormat)
{
    TEditBarCodeForm form;
    // CheckFormat starts cleared, and the assertion below confirms that its box shows it. The tick
    // seen at the end can therefore only come from the click on CheckNullBefore.
    form.EditBarcode->CheckFormat = false;
    form.CheckButtons();
    ASSERT_FALSE(form.CheckFormat->isChecked());
    form.CheckNullBefore->click();
    EXPECT_TRUE(form.EditBarcode->NullsBefore());
    EXPECT_TRUE(form.EditBarcode->CheckFormat);
    EXPECT_TRUE(form.CheckFormat->isChecked());
}

TEST(EditBarCodeForm, ControlsWriteAndLoad)
{
    TEditBarCodeForm form;
    TREBarcode *b = form.EditBarcode;
    form.EditValue->setText(QStringLiteral("GOODS.BARCODE"));
    form.EditSupplementalvalue->setText(QStringLiteral("'12'"));
    // Entries are picked by position: index 3 has to be EAN_13, both as the enumeration value
    // checked below and as the text the second dialog shows. Reordering the list breaks both.
    form.EditType->setCurrentIndex(3);
    form.ButtonA->click();
    form.EditColor->SetSelected(clYellow);
    form.EditBarColor->SetSelected(clNavy);
    form.EditSpaceRatio->setValue(2.5);
    form.EditWidth->setValue(20);
    EXPECT_EQ(b->Value, QStringLiteral("GOODS.BARCODE"));
    EXPECT_EQ(b->SupplementalValue, QStringLiteral("'12'"));
    EXPECT_EQ(b->BarCodeType, TQRBarcodeType::bcEAN_13);
    EXPECT_EQ(b->Code128Subset, TQRCode128Subset::csCodeA);
    EXPECT_EQ(b->Color, clYellow);
    EXPECT_EQ(b->BarColor, clNavy);
    EXPECT_DOUBLE_EQ(b->BarToSpaceRatio, 2.5);
    EXPECT_DOUBLE_EQ(b->BarWidth, 20);
    // ButtonA has already set csCodeA, so this click shows the subset changing and not just
    // keeping a default.
    form.ButtonB->click();
    EXPECT_EQ(b->Code128Subset, TQRCode128Subset::csCodeB);

    // A second dialog loads everything from its preview element.
    TEditBarCodeForm other;
    // Neither button clicked above writes csCodeC. It is set on the element itself to see which
    // button the loading dialog ticks for it.
    b->Code128Subset = TQRCode128Subset::csCodeC;
    // Assign changes only the preview element. The controls follow once CheckButtons has read it,
    // so the two calls must stay in this order.
    other.EditBarcode->Assign(*b);
    other.CheckButtons();
    EXPECT_EQ(other.EditValue->text(), QStringLiteral("GOODS.BARCODE"));
    EXPECT_EQ(other.EditType->currentText(), QStringLiteral("EAN_13"));
    EXPECT_TRUE(other.ButtonB->isChecked());  // any subset but A
    EXPECT_EQ(other.EditColor->Selected(), clYellow);
    EXPECT_DOUBLE_EQ(other.EditWidth->value(), 20);
}

TEST(EditBarCodeForm, ExpressionButtonOpensTheBuilder)
{
    InstallReports();
    TEditBarCodeForm form;
    form.EditValue->setText(QStringLiteral("1"));
    QString heading, shown;
    // The answer has to be queued before the click, because the dialog opens modally inside
    // click() and would otherwise wait for a user. The lambda captures by reference, which works
    // as the locals outlive that call.
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *builder = qobject_cast<TQRExpressionBuilder *>(d);
        // A fatal assertion leaves only this lambda, not the test, and compiles only because the
        // lambda returns void.
        ASSERT_NE(builder, nullptr);
        // The heading is searched for by its text among all labels of the dialog. If none matches,
        // heading stays empty and the check after the click fails.
        for (QLabel *l : builder->findChildren<QLabel *>())
            if (l->text() == QStringLiteral("Введите выражение"))
                heading = l->text();
        // The old expression is read before it is replaced, which shows that the button handed the
        // edit's text to the builder.
        shown = builder->Expression();
        builder->SetExpression(QStringLiteral("ROUND(PRICE, 2)"));
        builder->accept();
    });
    form.SpeedButton1->click();
    EXPECT_EQ(heading, QStringLiteral("Введите выражение"));
    EXPECT_EQ(shown, QStringLiteral("1"));
    EXPECT_EQ(form.EditValue->text(), QStringLiteral("ROUND(PRICE, 2)"));
    EXPECT_EQ(form.EditBarcode->Value, QStringLiteral("ROUND(PRICE, 2)"));
    // Cancel leaves the add-on expression as it was.
    form.EditSupplementalvalue->setText(QStringLiteral("'5'"));
    kw::widgets::pushModalAnswer([](QDialog *d) { d->reject(); });
    form.SpeedButton2->click();
    EXPECT_EQ(form.EditBarcode->SupplementalValue, QStringLiteral("'5'"));
}

TEST(EditShapeForm, ListsAndControls)
{
    TEditShapeForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Редактор фигуры"));
    // The count is asserted first because the next check reads item 6, the last of the seven.
    ASSERT_EQ(form.EditShapeType->count(), 7);
    EXPECT_EQ(form.EditShapeType->itemText(6), QStringLiteral("Прямоуг. со скругл. концами"));
    EXPECT_EQ(form.EditMode->count(), 17);
    EXPECT_EQ(form.EditMode->itemText(9), QStringLiteral("MaskNomPen"));
    EXPECT_EQ(form.EditStyle->itemText(6), QStringLiteral("InsideFrame"));
    TQRShape *s = form.SeeImage;
    EXPECT_EQ(s->Shape, TQRShapeType::qrsRectangle);

    // The lists are driven by index, so their order has to agree with the enumerations: 6 gives
    // qrsRoundRect, 14 gives pmXor and 2 gives psDot.
    form.EditShapeType->setCurrentIndex(6);
    form.EditMode->setCurrentIndex(14);
    form.EditStyle->setCurrentIndex(2);
    form.EditWidth->setValue(4);
    form.EditPenColor->SetSelected(clRed);
    EXPECT_EQ(s->Shape, TQRShapeType::qrsRoundRect);
    EXPECT_EQ(s->Pen.Mode, TQRPenMode::pmXor);
    EXPECT_EQ(s->Pen.Style, TQRPenStyle::psDot);
    EXPECT_EQ(s->Pen.Width, 4);
    EXPECT_EQ(s->Pen.Color, clRed);

    // The factor is shown with a decimal comma, while ApplyRoundFactor below is given a dot and
    // still yields 0.5. Empty text counts as 0 and raises no conversion error.
    s->RoundFactor = 0.25;
    form.CheckButtons();
    EXPECT_EQ(form.EditroundFactor->text(), QStringLiteral("0,25"));
    form.ApplyRoundFactor(QStringLiteral("0.5"));
    EXPECT_DOUBLE_EQ(s->RoundFactor, 0.5);
    form.ApplyRoundFactor(QString());
    EXPECT_DOUBLE_EQ(s->RoundFactor, 0);
}

// A factor that is no number reaches the program's exception handler; the preview keeps its factor.
TEST(EditShapeForm, BadRoundFactorGoesToTheExceptionHandler)
{
    TEditShapeForm form;
    form.SeeImage->RoundFactor = 0.3;
    form.CheckButtons();
    // Called directly, the method lets EConvertError pass to its caller, and the preview still
    // holds 0.3 afterwards.
    EXPECT_THROW(form.ApplyRoundFactor(QStringLiteral("1-2")), kw::EConvertError);
    EXPECT_DOUBLE_EQ(form.SeeImage->RoundFactor, 0.3);

    InstallGlobalExceptionHandler();
    // A dialog opened while the error is handled would block the test, so every modal dialog
    // without an answer of its own is rejected.
    kw::widgets::setDefaultModalAnswer([](QDialog *d) { d->reject(); });
    QStringList seen;
    // The listener writes to the local list seen, so it must be removed before the test ends.
    const int id = AddExceptionListener([&](const TExceptionInfo &e) { seen << e.Message; });
    // QLineEdit emits textEdited only for input by the user, not for setText, so the signal is
    // emitted by hand below.
    form.EditroundFactor->setText(QStringLiteral("--"));
    // The slot runs inside the emit, so its exception travels out through the lambda into
    // DeliverGuarded, which passes it on to the handler and the listener.
    DeliverGuarded(form.EditroundFactor, [&] {
        Q_EMIT form.EditroundFactor->textEdited(QStringLiteral("--"));
        return true;
    });
    RemoveExceptionListener(id);
    kw::widgets::clearModalAnswers();
    // Exactly one report is expected. The assertion also protects the access to seen[0] below.
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen[0].contains(QStringLiteral("--")));
    EXPECT_DOUBLE_EQ(form.SeeImage->RoundFactor, 0.3);
}

}  // namespace
