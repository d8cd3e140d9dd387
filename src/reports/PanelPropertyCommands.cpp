// What the tool panel's property controls write into the selected elements:
// font, bounds, switching on and off, frame, display flags, colours, masks,
// system data, band options, z-order, and the ten arrangement commands.
//
// Every command walks the selection in its order and writes the elements that
// have the property. Change handlers of boxes write nothing while the panel
// fills its controls from the selection (InButtonsSetting above zero). After a
// write the layout is repainted (elements are painted by the design view, so a
// changed property shows only when the view paints again); some commands then
// let pending events run, re-place the selection handles and refresh the panel.

#include "app/ExceptionHandlerUnit.h"
#include "core/kwMessageUnit.h"
#include "grids/kwColorDialogUnit.h"
#include "platform/printing/QRElements.h"
#include "platform/printing/QuickRep.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"
#include "platform/widgets/Dialogs.h"
#include "reports/PanelUnit.h"
#include "reports/REBarcodeUnit.h"
#include "reports/RepoEditDesign.h"
#include "reports/RepoEditUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontDialog>
#include <QLineEdit>
#include <QSpinBox>
#include <QToolButton>

namespace {
namespace props {

// The steps after a command.
enum Then : unsigned {
    // Write still asks the view to update with this value. The others are single bits, so a
    // command can combine them with a bitwise or.
    Nothing = 0,
    RunPending = 1,     // pending events run (new sizes take effect)
    PlaceHandles = 2,   // the editor re-places the selection handles
    RefreshButtons = 4, // the panel brings its controls in line again
    RedrawReport = 8,   // the whole layout is redrawn at once
};

// A null pointer gives false, because qobject_cast passes null through. The kinds are the ones for
// which SetEditorButtons keeps the font controls enabled; a kind added on one side has to be added
// on the other, or the panel offers a font that is not written.
bool hasFont(const TQRControl *c)
{
    // The report itself counts here, unlike in hasBackground: its font can be set from the panel,
    // its Color cannot.
    return qobject_cast<const TQRCustomLabel *>(c) || qobject_cast<const TQRRichText *>(c) ||
           qobject_cast<const TREBarcode *>(c) || qobject_cast<const TQRCustomBand *>(c) ||
           qobject_cast<const TQuickRep *>(c);
}

// Matches the group of EditColor in SetEditorButtons. Used as the filter for writing Color; the
// brush commands take every element instead.
bool hasBackground(const TQRControl *c)
{
    return qobject_cast<const TQRCustomLabel *>(c) || qobject_cast<const TQRRichText *>(c) ||
           qobject_cast<const TREBarcode *>(c) || qobject_cast<const TQRCustomBand *>(c);
}

// The band type of an EditBandType entry: the ten types in their order, then the child.
TQRBandType bandTypeOfEntry(int entry)
{
    // Entry 3 gives the band type with value 3 and entry 10 gives the child. Minus one would give
    // the child as well, so callers have to turn away an empty choice first. bandTypeEntry in the
    // panel's main unit is the reverse mapping.
    return entry >= 0 && entry <= 9 ? TQRBandType(entry) : TQRBandType::rbChild;
}

} // namespace props
} // namespace

// Runs once, at the end of the constructor, when the controls and FontDialog exist and the
// constructor's own handlers are connected. A second call would connect the handlers again and
// write each change twice. The local lambdas are captured by copy, so they outlive this call
// inside the connections.
void TQREditPanelForm::connectPropertyCommands()
{
    using namespace props;
    // Writes f into every selected element that accepts() takes, in selection
    // order, then takes the steps.
    const auto write = [this](auto accepts, auto f, unsigned steps) {
        // This is the guard that keeps a refresh from writing the first element's values into the
        // whole selection. Handlers that do not go through write have to test InButtonsSetting
        // themselves.
        if (InButtonsSetting > 0 || !Editor)
            return;
        // The elements get the same absolute value, not a relative change. With lefts of 10 and 50
        // selected, entering 30 puts both at 30.
        for (TQRControl *c : Editor->SelectedList->Elements())
            if (c && accepts(c))
                f(c);
        // A null view is allowed; the elements are written all the same. update() queues one paint
        // for the event loop, repaint() paints before it returns.
        if (QWidget *view = Editor->DesignView()) {
            if (steps & RedrawReport)
                view->repaint();
            else
                view->update();
        }
        // The order of the three steps matters: events first, so that sizes changed by them are
        // final when the handles are placed, and the refresh last, so that the boxes read those
        // final values.
        if (steps & RunPending)
            QCoreApplication::processEvents();
        if (steps & PlaceHandles)
            Editor->SetRectCoord();
        // SetEditorButtons raises InButtonsSetting while it fills the boxes, so the change signals
        // it causes come back to write and stop at the guard instead of looping.
        if (steps & RefreshButtons)
            SetEditorButtons();
    };
    // These four are the accepts() filters. Where write uses isLabel, isPrintable or isBand, the
    // static_cast in the writing lambda depends on that filter having passed.
    const auto any = [](TQRControl *) { return true; };
    const auto isLabel = [](TQRControl *c) { return qobject_cast<TQRCustomLabel *>(c) != nullptr; };
    const auto isPrintable = [](TQRControl *c) {
        return qobject_cast<TQRPrintable *>(c) != nullptr;
    };
    const auto isBand = [](TQRControl *c) { return qobject_cast<TQRCustomBand *>(c) != nullptr; };

    // ---- hints ----
    const QList<QPair<QWidget *, QString>> hints = {
        {BtnFont, QStringLiteral("Шрифт")},
        {EditFont, QStringLiteral("Наименование шрифта")},
        {EditFontSize, QStringLiteral("Размер шрифта")},
        {BtnFontBold, QStringLiteral("Жирный шрифт")},
        {BtnFontItalic, QStringLiteral("Наклонный шрифт")},
        {BtnFontUnderline, QStringLiteral("Подчеркивание")},
        {BtnFontStrikeOut, QStringLiteral("Зачеркнутый")},
        {EditFontColor, QStringLiteral("Цвет шрифта")},
        {BtnAlignLeft, QStringLiteral("Выравнивание текста слева")},
        {BtnAlignCenter, QStringLiteral("Выравнивание текста по середине")},
        {BtnAlignRight, QStringLiteral("Выравнивание текста справа")},
        {EditLeft, QStringLiteral("Отступ слева")},
        {EditTop, QStringLiteral("Отступ сверху")},
        {EditWidth, QStringLiteral("Ширина")},
        {EditHeight, QStringLiteral("Высота")},
        {EditEnabled, QStringLiteral("Активность компонента (неактивные не печатаются)")},
        {BtnFrameLeft, QStringLiteral("Обрамление слева")},
        {BtnFrameRight, QStringLiteral("Обрамление справа")},
        {BtnFrameTop, QStringLiteral("Обрамление сверху")},
        {BtnFrameBottom, QStringLiteral("Обрамление снизу")},
        {EditFrameWidth, QStringLiteral("Ширина рамки")},
        {EditFrameColor, QStringLiteral("Цвет рамки")},
        {EditFrameStyle, QStringLiteral("Стиль рамки")},
        {BtnTransparent, QStringLiteral("Прозрачность")},
        {BtnWordWrap, QStringLiteral("Перенос слова")},
        {BtnAutosize, QStringLiteral("Авторазмер")},
        {BtnImageCenter, QStringLiteral("Центрирование картинки")},
        {EditColor, QStringLiteral("Цвет")},
        {EditBrushColor, QStringLiteral("Цвет фона")},
        {EditBrushStyle, QStringLiteral("Стиль фона")},
        {EditMask, QStringLiteral("Маска текста")},
        {BtnResetAfterPrint, QStringLiteral("Очищать после печати (для выражений).")},
        {EditSysDATA, QStringLiteral("Тип системных данных")},
        {EditBandType, QStringLiteral("Тип панели")},
        {BtnForceNewColumn,
         QStringLiteral(
             "Направление печати в несколько колонок\r\nЕсли включено, то горизонтально, иначе - "
             "вертикальное.")},
        {BtnForceNewPage, QStringLiteral("Для каждой записи - новую страницу")},
        {BtnAlignToBottom, QStringLiteral("Записи выравнивать книзу страницы")},
        {BtnBringToFront, QStringLiteral("Перенести на передний план")},
        {BtnSendToBack, QStringLiteral("Перенести на задний план")},
        {BtnAlLeft, QStringLiteral("Выравнивание по левому краю первого компонента")},
        {BtnAlRight, QStringLiteral("Выравнивание по правому краю первого компонента")},
        {BtnAlTop, QStringLiteral("Выравнивание по верхнему краю первого компонента")},
        {BtnAlBottom, QStringLiteral("выравнивание по нижнему краю")},
        {BtnAlHorCenter,
         QStringLiteral("Выравнивание компонентов по центру (горизонталь) первого")},
        {BtnAlVertCenter, QStringLiteral("Выравнивание компонентов по центру (вертикаль) первого")},
        {BtnAlHorSpace, QStringLiteral("Распределить компоненты равномерно по горизонтали")},
        {BtnAlVertSpace, QStringLiteral("Разместить компоненты равномерно по вертикали")},
        {BtnAlHORWIndCENTER,
         QStringLiteral("Выравнивание компонентов по центру окна (горизонталь)")},
        {btnAlVertWindCenter, QStringLiteral("Выравнивание компонентов по центру окна (вертикль)")},
    };
    // Replaces the shorter hints given when the controls were created. The pointers are used
    // unchecked, so the controls listed must have been created before.
    for (const auto &[w, hint] : hints)
        w->setToolTip(hint);
    // The font dialog is answered like the program's other dialogs.
    FontDialog->setOption(QFontDialog::DontUseNativeDialog, true);

    // ---- font ----
    connect(BtnFont, &QToolButton::clicked, this, [this] { BtnFontClick(); });
    // The signal comes with each edit of the text as well as with a choice from the list, so a
    // half-typed family name is written too and is overwritten by the next keystroke.
    connect(EditFont, &QComboBox::editTextChanged, this, [=](const QString &text) {
        write(
            hasFont, [&](TQRControl *c) { c->Font.Name = text; }, PlaceHandles);
    });
    connect(EditFontSize, &QComboBox::editTextChanged, this, [this](const QString &text) {
        // Tested before DeliverGuarded, so a refresh that puts a size into the box does not reach
        // the guarded conversion at all.
        if (InButtonsSetting > 0)
            return;
        // A refused text goes to the program's exception handler (outside the
        // program, to the caller) before the box's own change is finished.
        DeliverGuarded(EditFontSize, [&] {
            // May throw for a text that is not a whole number; that is why the call is wrapped.
            SetFontSizeText(text);
            return true;
        });
    });
    // Connects one font style button. The pointer to member picks the flag, so one handler body
    // serves the four buttons. It listens to clicked, which setChecked does not emit, so a refresh
    // that presses the button down starts no command.
    const auto style = [=, this](QToolButton *button, bool TQRFont::*flag) {
        connect(button, &QToolButton::clicked, this, [=](bool down) {
            write(
                hasFont, [&](TQRControl *c) { c->Font.*flag = down; }, PlaceHandles);
        });
    };
    style(BtnFontBold, &TQRFont::Bold);
    style(BtnFontItalic, &TQRFont::Italic);
    style(BtnFontUnderline, &TQRFont::Underline);
    style(BtnFontStrikeOut, &TQRFont::StrikeOut);
    // The colour is read once before the walk, so the whole selection receives the same value.
    connect(EditFontColor, &TkwColorBox::colorChanged, this, [=, this] {
        const TColor color = EditFontColor->Selected();
        write(
            hasFont, [&](TQRControl *c) { c->Font.Color = color; }, Nothing);
    });
    // After the buttons made their choice exclusive (the constructor's handler runs first).
    for (QToolButton *b : {BtnAlignLeft, BtnAlignCenter, BtnAlignRight})
        connect(b, &QToolButton::clicked, this, [=, this] {
            // Reads the buttons rather than the clicked state: pressing an already pressed button
            // would report it as released, while the constructor's handler has just put it down
            // again.
            const auto a = TQRAlignment(ChosenTextAlignment());
            write(
                [](TQRControl *c) {
                    return qobject_cast<TQRCustomLabel *>(c) || qobject_cast<TQRRichText *>(c);
                },
                [&](TQRControl *c) {
                    // The two classes have their own Alignment members, so the write has to branch
                    // where the filter simply accepts both.
                    if (auto *l = qobject_cast<TQRCustomLabel *>(c))
                        l->Alignment = a;
                    else if (auto *r = qobject_cast<TQRRichText *>(c))
                        r->Alignment = a;
                },
                Nothing);
        });

    // ---- position and size ----
    const auto bound = [=, this](QSpinBox *box, void (TQRControl::*set)(int), unsigned steps) {
        // valueChanged follows typing, stepping and the picture buttons, and also setValue during
        // a refresh, which the guard in write stops.
        connect(box, &QSpinBox::valueChanged, this, [=](int value) {
            write(
                any, [&](TQRControl *c) { (c->*set)(value); }, steps);
        });
    };
    bound(EditLeft, &TQRControl::SetLeft, PlaceHandles);
    bound(EditTop, &TQRControl::SetTop, PlaceHandles);
    // A size can come out different from the one entered, so width and height let events run and
    // then read the first element's bounds back into the boxes. Left and top just move the
    // handles.
    bound(EditWidth, &TQRControl::SetWidth, RunPending | PlaceHandles | RefreshButtons);
    bound(EditHeight, &TQRControl::SetHeight, RunPending | PlaceHandles | RefreshButtons);

    // ---- switching on and off ----
    connect(EditEnabled, &QCheckBox::toggled, this, [=, this](bool on) {
        // toggled is also emitted when a refresh sets the box, unlike clicked on the tool buttons,
        // so this command depends on the guard in write.
        write(
            any,
            [&](TQRControl *c) {
                c->Enabled = on;
                // Not every element has a marker. Where there is one, it is shown for a
                // switched-off element.
                if (tEnabledLab *marker = Editor->EnabledMarker(c)) {
                    // The marker sits five pixels inside the element's top left corner: an element
                    // drawn at 100, 40 gets its marker at 105, 45. It is moved on each switch
                    // because the element may have moved since.
                    marker->move(Editor->ReportRect(c).topLeft() + QPoint(5, 5));
                    marker->setVisible(!on);
                    // Raised last, so that the marker is not hidden behind widgets beside it.
                    marker->raise();
                }
            },
            Nothing);
    });

    // ---- frame ----
    const auto side = [=, this](QToolButton *button, bool TQRFrame::*flag) {
        connect(button, &QToolButton::clicked, this, [=](bool down) {
            write(
                any, [&](TQRControl *c) { c->Frame.*flag = down; }, PlaceHandles);
        });
    };
    side(BtnFrameLeft, &TQRFrame::DrawLeft);
    side(BtnFrameRight, &TQRFrame::DrawRight);
    side(BtnFrameTop, &TQRFrame::DrawTop);
    side(BtnFrameBottom, &TQRFrame::DrawBottom);
    // The box was created with the range 1 to 100, so a width of zero cannot be entered here; a
    // side is removed with its button.
    connect(EditFrameWidth, &QSpinBox::valueChanged, this, [=](int value) {
        write(
            any, [&](TQRControl *c) { c->Frame.Width = value; }, PlaceHandles);
    });
    connect(EditFrameColor, &TkwColorBox::colorChanged, this, [=, this] {
        const TColor color = EditFrameColor->Selected();
        write(
            any, [&](TQRControl *c) { c->Frame.Color = color; }, Nothing);
    });
    connect(EditFrameStyle, &QComboBox::currentIndexChanged, this, [=](int entry) {
        // The index becomes -1 when emptyDisabled clears the box, and that is not a pen style.
        if (entry < 0)
            return;
        // The entry number is cast straight to the pen style, so the order of the texts in
        // EditFrameStyle has to stay the order of the enumeration. SetEditorButtons does the
        // opposite cast.
        write(
            any, [&](TQRControl *c) { c->Frame.Style = TQRPenStyle(entry); }, PlaceHandles);
    });

    // ---- display flags ----
    connect(BtnTransparent, &QToolButton::clicked, this, [=](bool down) {
        // The one command that asks for RedrawReport: the view is painted before the click handler
        // returns instead of at the next turn of the event loop.
        write(
            isPrintable, [&](TQRControl *c) { static_cast<TQRPrintable *>(c)->Transparent = down; },
            RedrawReport);
    });
    connect(BtnWordWrap, &QToolButton::clicked, this, [=](bool down) {
        write(
            isLabel, [&](TQRControl *c) { static_cast<TQRCustomLabel *>(c)->WordWrap = down; },
            Nothing);
    });
    connect(BtnAutosize, &QToolButton::clicked, this, [=](bool down) {
        // Turning the flag on can change the element's bounds, so the command takes the same steps
        // as a typed width: events, handles, then fresh values in the boxes.
        write(
            [](TQRControl *c) {
                return qobject_cast<TQRCustomLabel *>(c) || qobject_cast<TQRImage *>(c);
            },
            [&](TQRControl *c) {
                if (auto *l = qobject_cast<TQRCustomLabel *>(c))
                    l->AutoSize = down;
                else if (auto *i = qobject_cast<TQRImage *>(c))
                    i->AutoSize = down;
            },
            RunPending | PlaceHandles | RefreshButtons);
    });
    // One button serves two differently named members: Stretch for the picture classes,
    // AutoStretch for rich text and labels. Other kinds pass the open filter and are left as they
    // are.
    connect(BtnAutoStretch, &QToolButton::clicked, this, [=](bool down) {
        write(
            any,
            [&](TQRControl *c) {
                if (auto *i = qobject_cast<TQRImage *>(c))
                    i->Stretch = down;
                else if (auto *d = qobject_cast<TQRDBImage *>(c))
                    d->Stretch = down;
                else if (auto *r = qobject_cast<TQRRichText *>(c))
                    r->AutoStretch = down;
                else if (auto *l = qobject_cast<TQRCustomLabel *>(c))
                    l->AutoStretch = down;
            },
            Nothing);
    });
    // Applies to the two picture classes. Other elements in the selection are walked without a
    // change.
    connect(BtnImageCenter, &QToolButton::clicked, this, [=](bool down) {
        write(
            any,
            [&](TQRControl *c) {
                if (auto *i = qobject_cast<TQRImage *>(c))
                    i->Center = down;
                else if (auto *d = qobject_cast<TQRDBImage *>(c))
                    d->Center = down;
            },
            Nothing);
    });

    // ---- colours ----
    connect(EditColor, &TkwColorBox::colorChanged, this, [=, this] {
        const TColor color = EditColor->Selected();
        write(
            hasBackground, [&](TQRControl *c) { c->Color = color; }, Nothing);
    });
    // The brush colour is a separate member from Color and goes to the whole selection, the report
    // included.
    connect(EditBrushColor, &TkwColorBox::colorChanged, this, [=, this] {
        const TColor color = EditBrushColor->Selected();
        write(
            any, [&](TQRControl *c) { c->Brush.Color = color; }, Nothing);
    });
    connect(EditBrushStyle, &QComboBox::currentIndexChanged, this, [=](int entry) {
        // An emptied box reports -1, which must not reach the cast to a brush style below.
        if (entry < 0)
            return;
        write(
            any, [&](TQRControl *c) { c->Brush.Style = TQRBrushStyle(entry); }, Nothing);
    });

    // ---- masks, expressions and system data ----
    connect(EditMask, &QComboBox::editTextChanged, this, [=, this](const QString &text) {
        // The refresh puts the same text back: the cursor stays where the user types.
        QLineEdit *edit = EditMask->lineEdit();
        // Taken before write, because the refresh inside it sets the text again and QLineEdit then
        // puts the cursor at the end. Minus one stands for a box without a line edit.
        const int cursor = edit ? edit->cursorPosition() : -1;
        write(
            any,
            [&](TQRControl *c) {
                if (auto *d = qobject_cast<TQRDBText *>(c))
                    d->Mask = text;
                else if (auto *x = qobject_cast<TQRExpr *>(c))
                    x->Mask = text;
            },
            RefreshButtons);
        // The position is restored if the box still holds the text just typed. If the refresh put
        // another mask there, the old position would mean nothing. Typing the second character of
        // a five-character mask thus leaves the cursor at 2 and not at 5.
        if (edit && edit->text() == text && cursor >= 0)
            edit->setCursorPosition(cursor);
    });
    connect(BtnResetAfterPrint, &QToolButton::clicked, this, [=](bool down) {
        write(
            any,
            [&](TQRControl *c) {
                if (auto *x = qobject_cast<TQRExpr *>(c))
                    x->ResetAfterPrint = down;
            },
            Nothing);
    });
    connect(EditSysDATA, &QComboBox::currentIndexChanged, this, [=](int entry) {
        if (entry < 0)
            return;
        // The entry number is the value of the data type, so the texts of EditSysDATA must keep
        // the order of that enumeration.
        write(
            any,
            [&](TQRControl *c) {
                if (auto *s = qobject_cast<TQRSysData *>(c))
                    s->Data = TQRSysDataType(entry);
            },
            PlaceHandles);
    });

    // ---- band options ----
    connect(EditBandType, &QComboBox::currentIndexChanged, this, [this](int entry) {
        // Both tests are needed here: SetBandTypeEntry does not look at InButtonsSetting, and it
        // would take entry -1 for the child type.
        if (InButtonsSetting > 0 || entry < 0)
            return;
        SetBandTypeEntry(entry);
    });
    // Connects one band flag. The static_cast is valid because isBand has filtered the element.
    const auto option = [=, this](QToolButton *button, bool TQRCustomBand::*flag) {
        connect(button, &QToolButton::clicked, this, [=](bool down) {
            write(
                isBand, [&](TQRControl *c) { static_cast<TQRCustomBand *>(c)->*flag = down; },
                Nothing);
        });
    };
    option(BtnForceNewColumn, &TQRCustomBand::ForceNewColumn);
    option(BtnForceNewPage, &TQRCustomBand::ForceNewPage);
    option(BtnAlignToBottom, &TQRCustomBand::AlignToBottom);

    // ---- z-order ----
    connect(BtnBringToFront, &QToolButton::clicked, this, [this] { MoveSelectionInZOrder(true); });
    connect(BtnSendToBack, &QToolButton::clicked, this, [this] { MoveSelectionInZOrder(false); });

    // ---- arrangement ----
    using A = TArrangeCommand;
    // The commands need at least two selected elements, the two spacing ones at least three;
    // ArrangeSelection checks that, not the buttons.
    const QList<QPair<QToolButton *, A>> arrange = {
        {BtnAlLeft, A::AlLeft},
        {BtnAlRight, A::AlRight},
        {BtnAlTop, A::AlTop},
        {BtnAlBottom, A::AlBottom},
        {BtnAlHorCenter, A::AlHorCenter},
        {BtnAlVertCenter, A::AlVertCenter},
        {BtnAlHorSpace, A::AlHorSpace},
        {BtnAlVertSpace, A::AlVertSpace},
        {BtnAlHORWIndCENTER, A::AlHorWindCenter},
        {btnAlVertWindCenter, A::AlVertWindCenter},
    };
    // The command is copied into the handler, since the list and the names bound to it end with
    // this method.
    for (const auto &[button, command] : arrange)
        connect(button, &QToolButton::clicked, this,
                [this, command = command] { ArrangeSelection(command); });
}

// Read after the buttons have been made exclusive. Right is the answer when neither of the other
// two is down, so a state with no button pressed also counts as right.
int TQREditPanelForm::ChosenTextAlignment() const
{
    if (BtnAlignLeft->isChecked())
        return int(TQRAlignment::taLeftJustify);
    if (BtnAlignCenter->isChecked())
        return int(TQRAlignment::taCenter);
    return int(TQRAlignment::taRightJustify);
}

// Shows the font dialog with the first element's font and gives the accepted font to the selected
// elements that have one. Handles and panel are brought in line after a cancelled dialog and an
// empty selection too.
void TQREditPanelForm::BtnFontClick()
{
    if (!Editor)
        return;
    const QList<TQRControl *> selected = Editor->SelectedList->Elements();
    if (!selected.isEmpty()) {
        // A copy, not a reference: the first element is itself overwritten in the loop below.
        const TQRFont start = selected.first()->Font;
        QFont f(QRFontFamily(start.Name));
        // QFont refuses point sizes of zero or less, so such a size enters the dialog as 1.
        f.setPointSize(std::max(1, start.Size));
        f.setBold(start.Bold);
        f.setItalic(start.Italic);
        f.setUnderline(start.Underline);
        f.setStrikeOut(start.StrikeOut);
        FontDialog->setCurrentFont(f);
        if (kw::widgets::execModal(FontDialog) == QDialog::Accepted) {
            const QFont chosen = FontDialog->selectedFont();
            // The dialog's font; colour and character set are the first element's,
            // which the dialog started with. A family the layout's name maps to
            // keeps that name, so the variant stays readable where it came from.
            TQRFont font = start;
            // Compared with the mapped family, not with the stored name. If the name maps to
            // another family and the user leaves that family alone, the names match here and the
            // stored name survives.
            if (chosen.family() != QRFontFamily(start.Name))
                font.Name = chosen.family();
            font.Size = chosen.pointSize() > 0 ? chosen.pointSize() : qRound(chosen.pointSizeF());
            font.Bold = chosen.bold();
            font.Italic = chosen.italic();
            font.Underline = chosen.underline();
            font.StrikeOut = chosen.strikeOut();
            for (TQRControl *c : Editor->SelectedList->Elements())
                if (props::hasFont(c))
                    c->Font = font;
            if (QWidget *view = Editor->DesignView())
                view->update();
        }
    }
    Editor->SetRectCoord();
    SetEditorButtons();
}

// Converts the text first and writes afterwards, so a refused text changes no element. An empty
// text and a call during a refresh return quietly; other text that is not an integer throws
// EConvertError.
void TQREditPanelForm::SetFontSizeText(const QString &Text)
{
    if (InButtonsSetting > 0 || !Editor)
        return;
    // A box emptied on the way to another size is not a size yet.
    if (Text.isEmpty())
        return;
    int size = 0;
    if (!kw::tryStrToInt(Text, size))
        throw kw::EConvertError(QStringLiteral("'%1' не является целым числом").arg(Text));
    for (TQRControl *c : Editor->SelectedList->Elements())
        if (props::hasFont(c))
            c->Font.Size = size;
    if (QWidget *view = Editor->DesignView())
        view->update();
    Editor->SetRectCoord();
}

// Gives the chosen type to the selected bands. A group band and the group header type belong
// together: neither a group with another type nor another band with that type is accepted. A
// refused band is reported and skipped, and the walk goes on with the next one.
void TQREditPanelForm::SetBandTypeEntry(int Entry)
{
    if (!Editor)
        return;
    const TQRBandType type = props::bandTypeOfEntry(Entry);
    const bool groupHeader = type == TQRBandType::rbGroupHeader;
    TQuickRep *report = Editor->ThReport();
    for (TQRControl *c : Editor->SelectedList->Elements()) {
        auto *band = qobject_cast<TQRCustomBand *>(c);
        if (!band)
            continue;
        const bool group = qobject_cast<TQRGroup *>(band) != nullptr;
        if (group && !groupHeader) {
            kwMessageError(QStringLiteral("Нельзя панели \"Группа\" присвоить другой тип!"));
            continue;
        }
        if (!group && groupHeader) {
            kwMessageError(
                QStringLiteral("Нельзя присвоить тип \"Группа\" панели не типа \"Группа\"!"));
            continue;
        }
        // The type is set before LinkGroupFooter is called, so the linking sees the new type.
        band->BandType = type;
        // A plain band that becomes (or stops being) a group footer follows its group.
        if (auto *plain = qobject_cast<TQRBand *>(band))
            LinkGroupFooter(report, nullptr, plain);
    }
    if (QWidget *view = Editor->DesignView())
        view->update();
    Editor->SetRectCoord();
}

// Moves the selected elements to one end of the drawing order, one after the other in selection
// order. An element without a parent has no siblings to be ordered among and is skipped.
void TQREditPanelForm::MoveSelectionInZOrder(bool ToFront)
{
    if (!Editor)
        return;
    bool bands = false;
    for (TQRControl *c : Editor->SelectedList->Elements()) {
        if (!c || !c->Parent())
            continue;
        if (ToFront)
            c->BringToFront();
        else
            c->SendToBack();
        bands = bands || c->IsPanel();
    }
    if (QWidget *view = Editor->DesignView())
        view->update();
    // Bands of one kind follow their order on the report: the handles go with them.
    if (bands)
        Editor->SetRectCoord();
}

// Lines up, spaces or centres the selection. The first selected element is the reference, so the
// order of selecting decides the result. The sizes stay as they are; just the positions change.
void TQREditPanelForm::ArrangeSelection(TArrangeCommand Command)
{
    if (!Editor)
        return;
    using A = TArrangeCommand;
    const QList<TQRControl *> sel = Editor->SelectedList->Elements();
    const bool spacing = Command == A::AlHorSpace || Command == A::AlVertSpace;
    // Spacing needs an element between the two ends. The check also keeps the divisor in the
    // spacing step at two or more.
    if (sel.size() < (spacing ? 3 : 2))
        return;
    TQRControl *ref = sel.first();
    const QList<TQRControl *> others = sel.mid(1);
    switch (Command) {
    case A::AlLeft:
        for (TQRControl *c : others)
            c->SetLeft(ref->Left());
        break;
    case A::AlRight:
        // Puts the right edges together. With the first at left 100 and width 50, an element 30
        // wide goes to 100 + 50 - 30 = 120, and both end at 150.
        for (TQRControl *c : others)
            c->SetLeft(ref->Left() + ref->Width() - c->Width());
        break;
    case A::AlTop:
        for (TQRControl *c : others)
            c->SetTop(ref->Top());
        break;
    case A::AlBottom:
        for (TQRControl *c : others)
            c->SetTop(ref->Top() + ref->Height() - c->Height());
        break;
    case A::AlHorCenter:
        // Halves are whole numbers, rounded separately. For the first at left 100, width 50, an
        // element 30 wide goes to 100 + 25 - 15 = 110, so both centres are at 125.
        for (TQRControl *c : others)
            c->SetLeft(ref->Left() + ref->Width() / 2 - c->Width() / 2);
        break;
    case A::AlVertCenter:
        for (TQRControl *c : others)
            c->SetTop(ref->Top() + ref->Height() / 2 - c->Height() / 2);
        break;
    case A::AlHorSpace:
    case A::AlVertSpace: {
        // The first and the last selected fix the ends, whatever their places.
        const bool hor = Command == A::AlHorSpace;
        const auto at = [hor](TQRControl *c) { return hor ? c->Left() : c->Top(); };
        const int first = at(ref);
        // Spaces the left or top edges, not the gaps between elements, so widths play no part.
        // Four elements with ends at 10 and 101 give a step of 91 / 3 = 30; the inner ones go to
        // 40 and 70, and the remainder stays before the last. The step is negative when the last
        // lies before the first.
        const int step = (at(sel.last()) - first) / int(sel.size() - 1);
        for (int i = 1; i < sel.size() - 1; ++i) {
            if (hor)
                sel[i]->SetLeft(first + i * step);
            else
                sel[i]->SetTop(first + i * step);
        }
        break;
    }
    case A::AlHorWindCenter:
    case A::AlVertWindCenter: {
        // The band the first element stands on; the elements after it count up
        // to the first one standing on another band. Their common extent is
        // centred in the band: every one moves by the same amount.
        TQRControl *band = ref->Parent();
        // Without a band or report underneath there is nothing to centre in; the command then
        // moves nothing.
        if (!band || !(qobject_cast<TQRCustomBand *>(band) || qobject_cast<TQuickRep *>(band)))
            break;
        const bool hor = Command == A::AlHorWindCenter;
        QList<TQRControl *> affected;
        for (TQRControl *c : sel) {
            if (c->Parent() != band)
                break;
            affected << c;
        }
        // Start values beyond real coordinates, so the first element replaces both. There is at
        // least one, because the first selected element stands on this band.
        int lowest = 100000000, highest = -100000000;
        for (TQRControl *c : affected) {
            const int from = hor ? c->Left() : c->Top();
            lowest = std::min(lowest, from);
            highest = std::max(highest, from + (hor ? c->Width() : c->Height()));
        }
        const int room = hor ? band->Width() : band->Height();
        // Example: a band 700 wide with elements from 100 to 150 and from 200 to 300. The extent
        // is 200, the free room on either side 250, the shift 250 - 100 = 150, and the elements
        // end up between 250 and 450 with their distances kept.
        const int shift = (room - (highest - lowest)) / 2 - lowest;
        for (TQRControl *c : affected) {
            if (hor)
                c->SetLeft(c->Left() + shift);
            else
                c->SetTop(c->Top() + shift);
        }
        break;
    }
    }
    if (QWidget *view = Editor->DesignView())
        view->update();
    Editor->SetRectCoord();
}
