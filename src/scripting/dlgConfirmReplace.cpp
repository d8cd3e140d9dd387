/*
 * Asks the user whether to replace one found occurrence of text, and places the question so that
 * it stays off the line concerned. One shared dialog is created on first request and kept until it
 * is freed. A caller gets it, passes the editor area and text position to PrepareShow, then runs
 * it; the answer comes back as the dialog's result code.
 */
#include "scripting/dlgConfirmReplace.h"

#include "platform/widgets/Dialogs.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

TConfirmReplaceDialog *ConfirmReplaceDialog = nullptr;

TConfirmReplaceDialog::TConfirmReplaceDialog(QWidget *AOwner)
    : QDialog(AOwner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("ConfirmReplaceDialog"));
    setWindowTitle(QStringLiteral("Подтвердите замену"));

    Image = new QLabel(this);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    Image->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this).pixmap(iconSize, iconSize));
    Image->setAlignment(Qt::AlignTop);
    lblConfirmation = new QLabel(this);
    lblConfirmation->setObjectName(QStringLiteral("lblConfirmation"));
    lblConfirmation->setWordWrap(true);
    // Plain text keeps markup in the quoted text from being rendered as formatting.
    lblConfirmation->setTextFormat(Qt::PlainText);
    lblConfirmation->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    btnReplace = new QPushButton(QStringLiteral("Да"), this);
    btnSkip = new QPushButton(QStringLiteral("Нет"), this);
    btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    btnReplaceAll = new QPushButton(QStringLiteral("Да для всех"), this);
    btnReplace->setDefault(true);
    connect(btnReplace, &QPushButton::clicked, this, [this] { done(mrYes); });
    connect(btnSkip, &QPushButton::clicked, this, [this] { done(mrNo); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(btnReplaceAll, &QPushButton::clicked, this, [this] { done(mrYesToAll); });

    auto *layout = new QVBoxLayout(this);
    auto *question = new QHBoxLayout;
    question->addWidget(Image);
    question->addWidget(lblConfirmation, 1);
    layout->addLayout(question, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton *b : {btnReplace, btnSkip, btnCancel, btnReplaceAll})
        buttons->addWidget(b);
    layout->addLayout(buttons);

    // The size does not follow the question: room for three lines of it.
    const QSize hint = sizeHint();
    setFixedSize(std::max(hint.width(), 380), hint.height() + 2 * fontMetrics().lineSpacing());
}

TConfirmReplaceDialog::~TConfirmReplaceDialog()
{
    // Clearing the shared pointer lets GetConfirmReplaceDialog build a new dialog after this one
    // is destroyed, whoever deletes it.
    if (ConfirmReplaceDialog == this)
        ConfirmReplaceDialog = nullptr;
}

void TConfirmReplaceDialog::reject()
{
    // Esc and the title bar's close button arrive here, so they give the same result as the cancel
    // button instead of QDialog's own Rejected.
    done(mrCancel);
}

// All coordinates must be screen ones, since move() positions a top-level window.
void TConfirmReplaceDialog::PrepareShow(const QRect &AEditorRect, int X, int Y1, int Y2, const QString &AReplaceText)
{
    lblConfirmation->setText(QStringLiteral("Заменить это вхождение \"%s\"?").replace(QStringLiteral("%s"), AReplaceText));
    // The outer size, as the window is placed by its frame.
    const int w = frameGeometry().width();
    const int h = frameGeometry().height();
    const int areaRight = AEditorRect.left() + AEditorRect.width();
    int left;
    if (w < AEditorRect.width()) {
        left = X;
        // Shifts left to stay inside the area: with left 100, width 800, w 380 and X 700, the
        // right edge 1080 passes 900, so left becomes 520.
        if (left + w > areaRight)
            left = areaRight - w;
    } else {
        // A dialog at least as wide as the editor is centred over it.
        left = AEditorRect.left() - (w - AEditorRect.width()) / 2;
    }
    const int twoThirds = AEditorRect.top() + int(std::lround(AEditorRect.height() * 2.0 / 3.0));
    // Goes below Y2 unless that lies in the lowest third, then above Y1, with a 4-pixel gap.
    const int top = Y2 > twoThirds ? Y1 - h - 4 : Y2 + 4;
    move(left, top);
}

TConfirmReplaceDialog *GetConfirmReplaceDialog()
{
    if (!ConfirmReplaceDialog)
        ConfirmReplaceDialog = new TConfirmReplaceDialog();
    return ConfirmReplaceDialog;
}

void FreeConfirmReplaceDialog()
{
    // Harmless when no dialog exists; the destructor resets the pointer, so repeated calls are
    // fine.
    delete ConfirmReplaceDialog;
}
