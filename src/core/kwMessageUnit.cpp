/*
 * Shows modal message windows sized to their text, and provides the sizing and centring helpers
 * for them. The three public functions pass text, caption and icon to showMessage, which builds a
 * TMessageForm on the stack, fills it and runs it. Setting the text drives the layout: the label
 * is measured against the room the screen leaves, then the window is sized, its panels are placed
 * and it is centred. The panel dimensions used in measuring and in placing must agree.
 */
#include "core/kwMessageUnit.h"

#include "core/kwLocalization.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/Dialogs.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

namespace kw::detail {

QScreen *dialogScreen()
{
    return kw::widgets::screenOfWidget(kw::widgets::mainForm());
}

void centreOnDialogScreen(QWidget *window)
{
    QScreen *s = dialogScreen();
    if (!s)
        return;
    const QRect g = s->geometry();
    // The screen's own origin is added because screens share one coordinate space. On a screen
    // that starts at x = 1920 and is 1920 wide, a 314 pixel window goes to 1920 + 803 = 2723.
    window->move(g.x() + (g.width() - window->width()) / 2, g.y() + (g.height() - window->height()) / 2);
}

int showModal(QDialog *dialog)
{
    QCoreApplication::processEvents();
    return kw::widgets::execModal(dialog);
}

QString dialogLines(const QString &text)
{
    QString lines = text;
    // The pairs must be replaced first; otherwise the "\r" of each pair would become a break of
    // its own and lines would be spaced double.
    lines.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return lines;
}

QSize autoSizeLabel(QLabel *label, int minW, int minH, int maxW)
{
    const QFontMetrics fm = label->fontMetrics();
    // The huge rectangle lets the text take its natural width, so this first measurement breaks
    // only at the line breaks in the text. The 4 added below is a margin around the text.
    QRect r = fm.boundingRect(QRect(0, 0, 1 << 20, 1 << 20), Qt::AlignCenter, label->text());
    const bool wrap = maxW > 0 && r.width() + 4 > maxW;
    label->setWordWrap(wrap);
    if (wrap) {
        // The lines break between words at the room there is, and the label takes all of it.
        r = fm.boundingRect(QRect(0, 0, maxW - 4, 1 << 20), Qt::AlignCenter | Qt::TextWordWrap, label->text());
        // With maxW 800 the text is laid out in 796 pixels and the label becomes 800 wide, even if
        // the wrapped lines came out shorter. A single word wider than the room keeps its greater
        // width.
        r.setWidth(std::max(r.width(), maxW - 4));
    }
    const QSize s(std::max(minW, r.width() + 4), std::max(minH, r.height() + 4));
    label->setFixedSize(s);
    return s;
}

QSize fitLabelToScreen(QLabel *label, int minW, int minH, QSize room, int scrollBar, bool &tall)
{
    QSize lab = autoSizeLabel(label, minW, minH, room.width());
    tall = lab.height() > room.height();
    // A vertical scroll bar takes its width from the text beside it.
    if (tall && lab.width() + scrollBar > room.width())
        lab = autoSizeLabel(label, minW, minH, room.width() - scrollBar);
    return lab;
}

}  // namespace kw::detail

namespace {

QFont tahoma8()
{
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    return f;
}

QFrame *lineOn(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

void showMessage(const QString &mess, const QString &caption, QStyle::StandardPixmap icon, TMsgDlgType kind)
{
    // The form has no parent window; its stays-on-top flag and Timer1 keep it above other windows.
    TMessageForm form(nullptr);
    form.setWindowTitle(caption);
    // SetMessage also sizes and centres the window, so it comes before the form is shown.
    form.SetMessage(mess);
    form.Image->setPixmap(QApplication::style()->standardIcon(icon).pixmap(32, 32));
    kw::widgets::describeDialog(&form, kind, mess, 1, form.BtnOk->text());
    kw::detail::showModal(&form);
}

}  // namespace

TMessageForm::TMessageForm(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint)
{
    setFont(tahoma8());
    setMinimumSize(314, 165);
    PanelTop = new QWidget(this);
    // The line is far wider than the panel, which clips it, so it needs no resizing along with the
    // window.
    lineOn(PanelTop)->setGeometry(0, 0, 4000, 2);
    PanelLeft = new QWidget(this);
    Image = new QLabel(PanelLeft);
    Image->setGeometry(4, 7, 32, 32);
    PanelRight = new QWidget(this);
    PanelBottom = new QWidget(this);
    lineOn(PanelBottom)->setGeometry(0, 0, 4000, 2);
    BtnOk = new QPushButton(kwText::Continue(), PanelBottom);
    BtnOk->setFixedSize(91, 25);
    BtnOk->setDefault(true);
    BtnOk->setAutoDefault(true);
    connect(BtnOk, &QPushButton::clicked, this, [this] { done(1); });
    ScrollBox = new QScrollArea(this);
    ScrollBox->setFrameShape(QFrame::NoFrame);
    ScrollBox->setAlignment(Qt::AlignCenter);
    // Created without a parent, because setWidget below hands its ownership to the scroll area.
    Labmess = new QLabel;
    // Plain text keeps angle brackets in a message from being read as markup.
    Labmess->setTextFormat(Qt::PlainText);
    Labmess->setAlignment(Qt::AlignCenter);
    Labmess->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Labmess->setContextMenuPolicy(Qt::ActionsContextMenu);
    ScrollBox->setWidget(Labmess);
    ActionCopy = new QAction(kwText::CopyMessageText(), this);
    ActionCopy->setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
    ActionCopy->setShortcutContext(Qt::WindowShortcut);
    connect(ActionCopy, &QAction::triggered, this, [this] { QApplication::clipboard()->setText(Labmess->text()); });
    // The action is added twice: to the form, so that the shortcut works in the whole window, and
    // to the label, whose context menu is built from its actions. It copies the whole message, not
    // the selection.
    addAction(ActionCopy);
    Labmess->addAction(ActionCopy);
    Timer1.setInterval(1000);
    connect(&Timer1, &QTimer::timeout, this, [this] {
        if (isVisible())
            raise();
    });
    Timer1.start();
}

void TMessageForm::SetMessage(const QString &text)
{
    Labmess->setText(kw::detail::dialogLines(text));
    CheckSize();
}

void TMessageForm::CheckSize()
{
    // The room for the label is the screen less 100 pixels and less the frame: 51 = 41 + 10 across
    // and 68 = 7 + 61 down. On 1024 x 768 that is 873 x 600. A short text takes the least label,
    // 250 x 100, which gives 301 x 168, and the minimum width then makes the window 314 x 168.
    QScreen *s = kw::detail::dialogScreen();
    const QSize screen = s ? s->geometry().size() : QSize(1024, 768);
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    bool tall = false;
    const QSize lab = kw::detail::fitLabelToScreen(
        Labmess, 250, 100, QSize(screen.width() - 100 - 51, screen.height() - 100 - 68), scrollBar, tall);
    const int cw = std::min(41 + 10 + lab.width() + (tall ? scrollBar : 0), screen.width() - 100);
    const int ch = std::min(7 + 61 + lab.height(), screen.height() - 100);
    const QSize least(std::min(314, screen.width() - 100), std::min(165, screen.height() - 100));
    // The minimum is lowered before resizing, since the one set in the constructor would otherwise
    // keep the window too large for a small screen.
    setMinimumSize(least);
    resize(std::max(cw, least.width()), std::max(ch, least.height()));
    // A hidden window gets its resize event only when it is shown, so the panels are placed here
    // directly.
    layoutPanels();
    kw::detail::centreOnDialogScreen(this);
}

void TMessageForm::layoutPanels()
{
    // The borders 7, 61, 41 and 10 are the same numbers CheckSize counts with; change them in both
    // places. The scroll area gets what remains, not less than zero.
    const int w = width(), h = height();
    PanelTop->setGeometry(0, 0, w, 7);
    PanelBottom->setGeometry(0, h - 61, w, 61);
    PanelLeft->setGeometry(0, 7, 41, h - 7 - 61);
    PanelRight->setGeometry(w - 10, 7, 10, h - 7 - 61);
    ScrollBox->setGeometry(41, 7, std::max(0, w - 51), std::max(0, h - 68));
    BtnOk->move((w - BtnOk->width()) / 2, 18);
}

void TMessageForm::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    layoutPanels();
}

void TMessageForm::keyPressEvent(QKeyEvent *event)
{
    // The copy key is taken here before QDialog handles the event, and triggers the same action as
    // the menu.
    if (event->matches(QKeySequence::Copy)) {
        ActionCopy->trigger();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TMessageForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    raise();
    activateWindow();
}

void kwMessage(const QString &Mess, const QString &CapString)
{
    showMessage(Mess, CapString, QStyle::SP_MessageBoxInformation, mtInformation);
}

void kwMessageWarning(const QString &Mess, const QString &CapString)
{
    showMessage(Mess, CapString, QStyle::SP_MessageBoxWarning, mtWarning);
}

void kwMessageError(const QString &Mess)
{
    showMessage(Mess, kwText::Error(), QStyle::SP_MessageBoxCritical, mtError);
}
