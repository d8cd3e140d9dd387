#include "mail/MailLogUnit.h"

#include "app/tmIniUnit.h"
#include "core/kwControls.h"
#include "core/kwFormSaver.h"
#include "mail/LabeledProgressBarUnit.h"
#include "mail/MailDispatchProgressCounterUnit.h"
#include "mail/ThreadSafeLoggerUnit.h"

#include <QEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

TMailProgressForm *instance = nullptr;

constexpr int kThreadRole = Qt::UserRole + 1;

quintptr keyOf(const TMailProgressThread *thread)
{
    return reinterpret_cast<quintptr>(thread);
}

} // namespace

TPieGauge::TPieGauge(QWidget *parent) : QWidget(parent)
{
    setMinimumSize(64, 64);
}

void TPieGauge::SetMaxValue(qint64 Value)
{
    max_ = Value;
    update();
}

void TPieGauge::SetProgress(qint64 Value)
{
    progress_ = Value;
    update();
}

int TPieGauge::PercentDone() const
{
    if (max_ <= 0)
        return 0;
    return int(std::clamp<qint64>(progress_ * 100 / max_, 0, 100));
}

void TPieGauge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int side = qMin(width(), height()) - 2;
    const QRect r((width() - side) / 2, (height() - side) / 2, side, side);
    p.setPen(palette().color(QPalette::WindowText));
    p.setBrush(palette().color(QPalette::Base));
    p.drawEllipse(r);
    const int percent = PercentDone();
    if (percent > 0) {
        p.setBrush(palette().color(QPalette::Highlight));
        p.drawPie(r, 90 * 16, -percent * 360 * 16 / 100);
    }
    p.setPen(palette().color(QPalette::Text));
    p.drawText(r, Qt::AlignCenter, QStringLiteral("%1%").arg(percent));
}

TMailProgressForm::TMailProgressForm(QWidget *parent) : QWidget(parent, Qt::Window)
{
    instance = this;
    setObjectName(QStringLiteral("MailProgressForm"));
    setWindowTitle(QStringLiteral("Диспетчер почты - Отправка/Прием почты"));
    setMaximumSize(500, 400);
    resize(480, 380);

    lvWorkingMailThreads = new QTreeWidget(this);
    lvWorkingMailThreads->setObjectName(QStringLiteral("lvWorkingMailThreads"));
    lvWorkingMailThreads->setRootIsDecorated(false);
    lvWorkingMailThreads->setHeaderLabels({QStringLiteral("Отправка/Получение"),
                                           QStringLiteral("Сделано, %"),
                                           QStringLiteral("Сообщение"), QStringLiteral("Время")});
    lvWorkingMailThreads->setSelectionMode(QAbstractItemView::SingleSelection);
    lvWorkingMailThreads->setColumnWidth(0, 130);
    lvWorkingMailThreads->setColumnWidth(1, 80);
    lvWorkingMailThreads->setColumnWidth(2, 80);

    auto *details = new QGridLayout;
    auto addDetail = [&](int row, const QString &caption, const char *name) {
        details->addWidget(new QLabel(caption, this), row, 0);
        auto *value = new QLabel(QStringLiteral("?"), this);
        value->setObjectName(QLatin1String(name));
        details->addWidget(value, row, 1);
        return value;
    };
    LabelServer = addDetail(0, QStringLiteral("Сервер:"), "LabelServer");
    labelMessage = addDetail(1, QStringLiteral("Письмо:"), "labelMessage");
    labelTransferred = addDetail(2, QStringLiteral("Передано:"), "labelTransferred");
    labelElapsedEstimatedTime = addDetail(3, QStringLiteral("Время:"), "labelElapsedEstimatedTime");
    details->setColumnStretch(1, 1);
    Gauge = new TPieGauge(this);
    Gauge->setObjectName(QStringLiteral("Gauge"));
    details->addWidget(Gauge, 0, 2, 4, 1);

    // The bar's captions stand above it on the same parent, so it gets a band of
    // its own with room for them.
    auto *barBand = barBand_ = new QWidget(this);
    barBand->setMinimumHeight(44);
    LabeledProgressBar = new TLabeledProgressBar(barBand);
    LabeledProgressBar->setObjectName(QStringLiteral("LabeledProgressBar"));

    auto *journalCaption = new QLabel(QStringLiteral("  Журнал"), this);
    memoJournal = new QPlainTextEdit(this);
    memoJournal->setObjectName(QStringLiteral("memoJournal"));
    memoJournal->setReadOnly(true);
    memoJournal->setLineWrapMode(QPlainTextEdit::NoWrap);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lvWorkingMailThreads, 2);
    layout->addLayout(details);
    layout->addWidget(barBand);
    layout->addWidget(journalCaption);
    layout->addWidget(memoJournal, 1);

    ThreadUpdateInfoTimer = new QTimer(this);
    ThreadUpdateInfoTimer->setInterval(400);
    connect(ThreadUpdateInfoTimer, &QTimer::timeout, this,
            &TMailProgressForm::ThreadUpdateInfoTimerTimer);

    HideOnMinimizeApp = AppIniFile()->HideMailProgressOnMinimizeApp();
    // The placement is read while the form is still a window of its own; an MDI
    // child then takes its size from it.
    RestoreFormPosition(this, false, true, QString(), true, false);
    if (AppIniFile()->MailProgressMDIChild() && IsMainFormMDI())
        AdjustMDIChildStyle(this);
    else
        setWindowFlag(Qt::WindowStaysOnTopHint, true);

    // Keeps the bar as wide as its band.
    barBand->installEventFilter(this);
    LabeledProgressBar->setGeometry(2, barBand->minimumHeight() - 20, 400, 18);
    ThreadUpdateInfoTimer->start();
    show();
}

TMailProgressForm::~TMailProgressForm()
{
    ThreadUpdateInfoTimer->stop();
    if (isWindow())
        SaveFormPosition(this);
    if (instance == this)
        instance = nullptr;
}

TMailProgressForm *TMailProgressForm::Instance()
{
    return instance;
}

QTreeWidgetItem *TMailProgressForm::RowOf(const TMailProgressThread *Thread) const
{
    for (int i = 0; i < lvWorkingMailThreads->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = lvWorkingMailThreads->topLevelItem(i);
        if (row->data(0, kThreadRole).value<quintptr>() == keyOf(Thread))
            return row;
    }
    return nullptr;
}

bool TMailProgressForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == barBand_ && event->type() == QEvent::Resize)
        LabeledProgressBar->setGeometry(2, barBand_->height() - 20, qMax(20, barBand_->width() - 4),
                                        18);
    return QWidget::eventFilter(watched, event);
}

void TMailProgressForm::fillRow(QTreeWidgetItem *row, TMailProgressThread *thread)
{
    const TMailDispatchProgressCounter &c = thread->MailDispatchProgress();
    row->setText(0, ServerTypeName(c.ServerType()));
    row->setText(1, MailProgressText::Percent(c));
    row->setText(2, MailProgressText::MessageCell(c));
    row->setText(3, MailProgressText::Time(c));
}

void TMailProgressForm::fillDetails(TMailProgressThread *thread)
{
    const TMailDispatchProgressCounter &c = thread->MailDispatchProgress();
    LabelServer->setText(MailProgressText::Server(c));
    labelMessage->setText(MailProgressText::Message(c));
    labelTransferred->setText(MailProgressText::Transferred(c));
    labelElapsedEstimatedTime->setText(MailProgressText::Time(c));
    if (Gauge->MaxValue() < c.TotalMessageSize())
        Gauge->SetMaxValue(c.TotalMessageSize());
    Gauge->SetProgress(c.TotalTransferred());
    LabeledProgressBar->SetMax(c.CurrentMessageSize());
    LabeledProgressBar->SetPosition(c.CurrentMessageTransferred());
    QStringList lines;
    MailThreadSafeLogger()->GetLocalLog(ServerTypeName(c.ServerType()), lines);
    if (lines != journal_) {
        journal_ = lines;
        memoJournal->setPlainText(lines.join(QLatin1Char('\n')));
    }
    memoJournal->verticalScrollBar()->setValue(memoJournal->verticalScrollBar()->maximum());
}

void TMailProgressForm::ThreadUpdateInfoTimerTimer()
{
    bool anyThread = false;
    {
        // Held for the whole refresh: a thread leaves the list (and is freed) only
        // once the window has finished reading its counter.
        std::lock_guard lock(MailThreadListLock());
        const QList<TMailProgressThread *> threads = MailThreadList();
        anyThread = !threads.isEmpty();
        for (TMailProgressThread *thread : threads) {
            QTreeWidgetItem *row = RowOf(thread);
            if (!row) {
                row = new QTreeWidgetItem(lvWorkingMailThreads);
                row->setData(0, kThreadRole, QVariant::fromValue(keyOf(thread)));
                fillRow(row, thread);
                if (lvWorkingMailThreads->topLevelItemCount() == 1)
                    lvWorkingMailThreads->setCurrentItem(row);
            } else {
                fillRow(row, thread);
            }
            if (lvWorkingMailThreads->currentItem() == row)
                fillDetails(thread);
        }
        for (int i = lvWorkingMailThreads->topLevelItemCount() - 1; i >= 0; --i) {
            QTreeWidgetItem *row = lvWorkingMailThreads->topLevelItem(i);
            const quintptr key = row->data(0, kThreadRole).value<quintptr>();
            bool alive = false;
            for (TMailProgressThread *thread : threads)
                alive = alive || keyOf(thread) == key;
            if (alive)
                continue;
            delete row;
            if (lvWorkingMailThreads->topLevelItemCount() > 0)
                lvWorkingMailThreads->setCurrentItem(lvWorkingMailThreads->topLevelItem(0));
        }
    }

    bool changed = false;
    if (!anyThread) {
        if (isVisible()) {
            ThreadUpdateInfoTimer->stop();
            deleteLater();
            changed = true;
        }
    } else if (HideOnMinimizeApp) {
        const bool inactive = IsApplicationInactive();
        if (inactive && isVisible()) {
            ThreadUpdateInfoTimer->stop();
            deleteLater();
            changed = true;
        } else if (!inactive && isHidden()) {
            show();
            changed = true;
        }
    } else if (isHidden()) {
        show();
        changed = true;
    }
    if (changed)
        UpdateVisibleForms();
}

TMailProgressForm *GetMailProgressForm()
{
    if (!instance)
        new TMailProgressForm(nullptr);
    return instance;
}
