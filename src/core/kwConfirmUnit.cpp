/*
 * Asks a modal question with two or three buttons and returns 1 for BtnOk, 2 for BtnNo or closing
 * the window, and 5 for BtnIgnore. GetConfirm puts the caller's texts into the form and widens the
 * buttons, and only then calls CheckSize, which measures them, fixes the window size and has
 * layoutPanels place everything.
 */
#include "core/kwConfirmUnit.h"

#include "core/kwLocalization.h"
#include "core/kwMessageUnit.h"
#include "platform/widgets/Dialogs.h"

#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>

namespace {
constexpr int kButtonTop = 12;
constexpr int kRowGap = 8;
}  // namespace

TConfirmForm1::TConfirmForm1(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint)
{
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    setFont(f);
    setWindowTitle(kwText::Confirmation());
    PanelTop = new QWidget(this);
    auto *topLine = new QFrame(PanelTop);
    topLine->setFrameShape(QFrame::HLine);
    topLine->setFrameShadow(QFrame::Sunken);
    topLine->setGeometry(0, 0, 4000, 2);
    PanelLeft = new QWidget(this);
    Image = new QLabel(PanelLeft);
    Image->setGeometry(0, 7, 32, 32);
    PanelRight = new QWidget(this);
    ScrollBox = new QScrollArea(this);
    ScrollBox->setFrameShape(QFrame::NoFrame);
    ScrollBox->setAlignment(Qt::AlignCenter);
    // Created without a parent because setWidget below hands the label to the scroll area, which
    // then owns it.
    LabelText = new QLabel(kwText::ConfirmOperation());
    LabelText->setTextFormat(Qt::PlainText);
    LabelText->setAlignment(Qt::AlignCenter);
    ScrollBox->setWidget(LabelText);
    PanelBottom = new QWidget(this);
    BevelBottom = new QFrame(PanelBottom);
    BevelBottom->setFrameShape(QFrame::HLine);
    BevelBottom->setFrameShadow(QFrame::Sunken);
    BevelBottom->setGeometry(0, 0, 4000, 2);
    auto makeButton = [this](const QString &text, int result) {
        auto *b = new QPushButton(text, PanelBottom);
        b->setFixedSize(107, 25);
        // With auto-default on, the button holding the focus would take Enter over from BtnOk.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, result] { done(result); });
        return b;
    };
    BtnOk = makeButton(kwText::Yes(), 1);
    BtnOk->setDefault(true);
    BtnNo = makeButton(kwText::No(), 2);
    BtnIgnore = makeButton(kwText::Cancel(), 5);
    BtnOk->move(0, kButtonTop);
    BtnNo->move(0, kButtonTop);
    BtnIgnore->move(0, kButtonTop + 25 + kRowGap);
    BtnOk->setFocus();
    Timer1.setInterval(1000);
    connect(&Timer1, &QTimer::timeout, this, [this] {
        // The timer already runs from construction, so ticks can come while the window is still
        // hidden.
        if (isVisible())
            raise();
    });
    Timer1.start();
}

// Escape and the window's close button arrive here; they count as "no" (2) instead of QDialog's
// usual 0.
void TConfirmForm1::reject()
{
    done(2);
}

void TConfirmForm1::FitButton(QPushButton *button)
{
    // The 16 pixels leave room around the text. Buttons only grow: a text 100 pixels wide needs
    // 116 and widens the standard 107, while one of 80 changes nothing.
    const int need = button->fontMetrics().horizontalAdvance(button->text()) + 16;
    if (need > button->width())
        button->setFixedWidth(need);
}

void TConfirmForm1::CheckSize()
{
    QScreen *s = kw::detail::dialogScreen();
    const QSize screen = s ? s->geometry().size() : QSize(1024, 768);
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    bool tall = false;
    // The label's limit is the screen less 100 pixels, the two 10-pixel side strips, the 7-pixel
    // top strip and the button panel. On a screen 1024 wide that leaves 904 pixels for the text.
    const QSize lab = kw::detail::fitLabelToScreen(
        LabelText, 260, 90, QSize(screen.width() - 100 - 20, screen.height() - 100 - 7 - panelBottomHeight_),
        scrollBar, tall);
    const int ignoreW = BtnIgnore->width() + 60;
    // The widest of the button pair, the third button and the text decides. Standard buttons need
    // 107 + 107 + 74 = 288, so a 300-pixel label without a scroll bar wins with 320. A hidden
    // BtnIgnore keeps its 107 pixels, and its 167 never decides.
    const int W = std::max({BtnOk->width() + BtnNo->width() + 74, ignoreW, 10 + 10 + lab.width() + (tall ? scrollBar : 0)});
    const int cw = std::min(W, screen.width() - 100);
    const int ch = std::min(7 + panelBottomHeight_ + lab.height(), screen.height() - 100);
    setFixedSize(cw, ch);
    // A window not yet shown gets its resize event only on showing, so the panels are placed here
    // directly.
    layoutPanels();
    kw::detail::centreOnDialogScreen(this);
}

void TConfirmForm1::layoutPanels()
{
    const int w = width(), h = height();
    const int pb = panelBottomHeight_;
    PanelTop->setGeometry(0, 0, w, 7);
    PanelBottom->setGeometry(0, h - pb, w, pb);
    PanelLeft->setGeometry(0, 7, 10, h - 7 - pb);
    PanelRight->setGeometry(w - 10, 7, 10, h - 7 - pb);
    ScrollBox->setGeometry(10, 7, std::max(0, w - 20), std::max(0, h - 7 - pb));
    const int c = w;
    // Centres the pair with a gap of 7: at a width of 288 BtnOk starts at 144 - 110 = 34 and BtnNo
    // at 148. BtnIgnore keeps its own row below.
    BtnOk->move(c / 2 - (BtnOk->width() + BtnNo->width() + 7) / 2, kButtonTop);
    BtnNo->move(BtnOk->x() + BtnOk->width() + 7, kButtonTop);
    BtnIgnore->move(c / 2 - BtnIgnore->width() / 2, BtnIgnore->y());
}

void TConfirmForm1::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    layoutPanels();
}

void TConfirmForm1::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    raise();
    activateWindow();
    BtnOk->setFocus();
}

int GetConfirm(const QString &Text, const QString &VarIgnoreText, const QString &VarOkText,
               const QString &VarCancelText, const QString &VarCaption)
{
    TConfirmForm1 form;
    if (!VarCaption.isEmpty())
        form.setWindowTitle(VarCaption);
    if (!Text.trimmed().isEmpty())
        form.LabelText->setText(kw::detail::dialogLines(Text));
    if (!VarIgnoreText.isEmpty()) {
        form.BtnIgnore->setText(VarIgnoreText);
        form.FitButton(form.BtnIgnore);
    } else {
        form.BtnIgnore->hide();
        // Without the third button the panel shrinks to one row with equal space above and below:
        // 2 * 12 + 25 = 49 pixels. This must come before CheckSize, which uses the height.
        form.SetPanelBottomHeight(2 * form.BtnOk->y() + form.BtnOk->height() - form.BevelBottom->y());
    }
    if (!VarOkText.isEmpty()) {
        form.BtnOk->setText(VarOkText);
        form.FitButton(form.BtnOk);
    }
    if (!VarCancelText.isEmpty()) {
        form.BtnNo->setText(VarCancelText);
        form.FitButton(form.BtnNo);
    }
    form.CheckSize();
    // Without a user the answer is "no": nothing the question guards is done.
    kw::widgets::describeDialog(&form, mtConfirmation, form.LabelText->text(), 2, form.BtnNo->text());
    const int result = kw::detail::showModal(&form);
    // Lets events left over from closing, such as repaints of the windows behind, run before the
    // caller goes on; other handlers may therefore run inside this call.
    QCoreApplication::processEvents();
    return result;
}
