// Edit mode of the layout editor: the window set-up, the selection, the mouse
// on a 5-pixel grid, new and deleted elements, the element menu and the status bar.

#include "reports/RepoEditDesign.h"

#include "core/kwControls.h"
#include "core/kwMessageUnit.h"
#include "platform/dataset/DataSet.h"
#include "platform/printing/QRElements.h"
#include "platform/printing/QuickRep.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/TColor.h"
#include "reports/PanelUnit.h"
#include "reports/PreviewUnit.h"
#include "reports/QRShapeAH.h"
#include "reports/RepoEditUnit.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCursor>
#include <QEventLoop>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QStatusBar>
#include <QToolButton>
#include <cmath>
#include <iterator>

namespace {

// Runs the edit mode of the layout editor. The design view and the selection handles pass mouse
// events to ReportMouseDown, ReportMouseMove and ReportMouseUp in view coordinates, which are also
// report coordinates. A drag moves just the outlines kept in the selection list; ApplyFrames
// writes them into the elements on release. SetFrameStyle switches between rest, moving and
// sizing, and shows or hides handles and outlines to match. Edit builds the panel, menu and status
// bar once, then waits in an event loop of its own until editing ends.
constexpr int kHandle = 5;
// The name prefix is the sole mark of an element added in the editor: CreateNewAPPENDOBJ sets it
// and isAdded tests it before a deletion. An element renamed without it can no longer be deleted
// here.
const QString kNewPrefix = QStringLiteral("New_");

bool isAdded(const TQRControl *c)
{
    return c && c->Name().startsWith(kNewPrefix, Qt::CaseInsensitive);
}

// Hit tests and SetEvents pass over all other kinds of controls.
bool isElementOrPanel(const QObject *o)
{
    return qobject_cast<const TQRPrintable *>(o) || qobject_cast<const TQRBasePanel *>(o);
}

// The nearest multiple of 5: 12 gives 10, 13 gives 15 and -3 gives -5.
int snap5(int v)
{
    return int(std::lround(v / 5.0)) * 5;
}

// Program exceptions carry their text as a QString; the what() of others is read as UTF-8.
QString errorText(const std::exception &e)
{
    if (auto *k = dynamic_cast<const kw::Exception *>(&e))
        return k->message();
    return QString::fromUtf8(e.what());
}

} // namespace

QString BandTypeText(int BandType)
{
    static const char *const names[] = {"Title",        "PageHeader",  "Detail",      "PageFooter",
                                        "Summary",      "GroupHeader", "GroupFooter", "SubDetail",
                                        "ColumnHeader", "Overlay",     "Wild",        "Child"};
    // The index is the numeric band role, so the names must stay in the order of that enumeration.
    // A number outside the list gives an empty text.
    return BandType >= 0 && BandType < int(std::size(names)) ? QString::fromLatin1(names[BandType])
                                                             : QString();
}

// ---- handles, markers, outlines ------------------------------------------------------------

TRectLabel::TRectLabel(TRepoEdit *Editor, TQRControl *Element_, TRectLabType Id, QWidget *View)
    : QWidget(View), ID(Id), editor(Editor), Element(Element_)
{
    // The number in the object name is that of the handle's place, so the eight handles of an
    // element can be told apart.
    setObjectName(QStringLiteral("RectLabel%1").arg(int(Id)));
    resize(kHandle, kHandle);
    // Opposite handles pull along the same line and so share a cursor.
    switch (Id) {
    case TRectLabType::rlTopLeft:
    case TRectLabType::rlBottomRight:
        setCursor(Qt::SizeFDiagCursor);
        break;
    case TRectLabType::rlTop:
    case TRectLabType::rlBottom:
        setCursor(Qt::SizeVerCursor);
        break;
    case TRectLabType::rlTopRight:
    case TRectLabType::rlBottomLeft:
        setCursor(Qt::SizeBDiagCursor);
        break;
    case TRectLabType::rlRight:
    case TRectLabType::rlLeft:
        setCursor(Qt::SizeHorCursor);
        break;
    }
    // Stays hidden until SetFrameStyle has placed the handles and returns the selection to rest.
    hide();
}

bool TRectLabel::Grey() const
{
    // Grey tells that several elements are selected, in which case a handle moves them all and
    // sizes none.
    return editor && editor->SelectedList->Count() > 1;
}

void TRectLabel::paintEvent(QPaintEvent *)
{
    // A held handle stays a visible widget to keep receiving the mouse, but paints nothing while
    // the outline is dragged.
    if (Held)
        return;
    QPainter p(this);
    p.fillRect(rect(), Grey() ? Qt::gray : Qt::black);
}

void TRectLabel::mousePressEvent(QMouseEvent *event)
{
    // The position is translated from the handle to the view, so the editor gets the same
    // coordinates as for a press on the view itself. The handle is passed along because it decides
    // which edges a drag moves.
    if (editor && parentWidget())
        editor->ReportMouseDown(event->button(), event->modifiers(),
                                mapToParent(event->position().toPoint()), this);
}

void TRectLabel::mouseMoveEvent(QMouseEvent *event)
{
    if (editor && parentWidget())
        editor->ReportMouseMove(event->modifiers(), mapToParent(event->position().toPoint()),
                                event->buttons());
}

void TRectLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (editor && parentWidget())
        editor->ReportMouseUp(event->button(), mapToParent(event->position().toPoint()));
}

tEnabledLab::tEnabledLab(TQRControl *Element_, QWidget *View) : QWidget(View), Element(Element_)
{
    setObjectName(QStringLiteral("EnabledLab"));
    // As large as a handle; placeMarkers sets it five pixels inside the element's corner.
    resize(kHandle, kHandle);
    // Clicks on the marker are clicks on its element.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void tEnabledLab::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::red);
}

void TSelectedFrame::RESET(int ALeft, int ATop, int AWidth, int AHeight)
{
    // Right and Bottom lie one past the last pixel: left 10 and width 20 give Right 30, and Paint
    // draws up to 29.
    Left = ALeft;
    Top = ATop;
    Right = ALeft + AWidth;
    Bottom = ATop + AHeight;
}

void TSelectedFrame::Move(int dx, int dy)
{
    // The distance is subtracted, so callers pass it negated: Move(-5, 0) shifts the outline five
    // pixels to the right.
    Left -= dx;
    Right -= dx;
    Top -= dy;
    Bottom -= dy;
}

void TSelectedFrame::Size(int dl, int dt, int dr, int db)
{
    // Positive values push each edge outwards. A left edge dragged five pixels to the right
    // therefore arrives as dl = -5.
    Left -= dl;
    Top -= dt;
    Right += dr;
    Bottom += db;
}

void TSelectedFrame::Paint(QPainter &painter) const
{
    // The edges may have been pulled past each other; normalising keeps such an outline drawable.
    const QRect r = QRect(QPoint(Left, Top), QPoint(Right - 1, Bottom - 1)).normalized();
    painter.save();
    painter.setBrush(Qt::NoBrush);
    if (FrameStyle == TFrameStyle::fsSize) {
        painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
        painter.drawRect(r);
    } else {
        painter.setPen(QPen(Qt::gray, 2));
        // A pen two pixels wide straddles its line, so the rectangle is drawn one pixel further
        // in.
        painter.drawRect(r.adjusted(1, 1, -1, -1));
    }
    painter.restore();
}

QRect TSelectedRegionFrame::BoundsRect() const
{
    // The drag may run in any direction, so the corners are sorted. Both belong to the rectangle:
    // a press without movement gives one pixel.
    return QRect(QPoint(std::min(FirstX, LastX), std::min(FirstY, LastY)),
                 QPoint(std::max(FirstX, LastX), std::max(FirstY, LastY)));
}

void TSelectedRegionFrame::Paint(QPainter &painter) const
{
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
    painter.drawRect(BoundsRect());
    painter.restore();
}

// ---- the selection ---------------------------------------------------------------------------

TSELECTEDList::~TSELECTEDList()
{
    // The handles are children of the view and would stay on it after the list is gone.
    for (auto &e : entries_)
        dropHandles(*e);
}

TQRControl *TSELECTEDList::Items(int Index) const
{
    // value() yields an empty entry for an index outside the list, so such an index gives null. An
    // element destroyed in the meantime gives null as well.
    return entries_.value(Index) ? entries_[Index]->element.data() : nullptr;
}

int TSELECTEDList::IndexOf(const TQRControl *Element) const
{
    for (int i = 0; i < entries_.size(); ++i)
        if (entries_[i]->element == Element)
            return i;
    return -1;
}

QList<TQRControl *> TSELECTEDList::Elements() const
{
    // A separate list without destroyed elements. Callers can change the selection while they walk
    // through it.
    QList<TQRControl *> out;
    for (const auto &e : entries_)
        if (e->element)
            out << e->element.data();
    return out;
}

void TSELECTEDList::Add(TQRControl *Element)
{
    // Each element is listed at most once, and null is ignored.
    if (!Element || Contains(Element))
        return;
    auto e = std::make_shared<Entry>();
    e->element = Element;
    // The handles start hidden, so a call of SetFrameStyle has to follow before the user sees
    // them. Without a view the entry exists without handles.
    if (QWidget *view = RepoEdit->DesignView())
        for (int i = 0; i < 8; ++i)
            e->handles[i] = new TRectLabel(RepoEdit, Element, TRectLabType(i), view);
    entries_ << e;
    // Puts the new handles at their places; they were created at the view's origin.
    RepoEdit->SetRectCoord();
    if (RepoEdit->ThPanel)
        RepoEdit->ThPanel->SetEditorButtons();
}

void TSELECTEDList::dropHandles(Entry &e)
{
    for (auto &h : e.handles) {
        // The handles are guarded pointers: if the view has already deleted its children they are
        // null, and the delete does nothing.
        delete h.data();
        h = nullptr;
    }
}

void TSELECTEDList::Remove(TQRControl *Element)
{
    const int i = IndexOf(Element);
    if (i < 0)
        return;
    auto e = entries_.takeAt(i);
    dropHandles(*e);
    // The handles of the others turn black when one element is left.
    for (auto &o : entries_)
        for (auto &h : o->handles)
            if (h)
                h->update();
}

void TSELECTEDList::Clear()
{
    while (!entries_.isEmpty()) {
        // The entry leaves the list before its handles go, so the list holds no entry with half of
        // its handles deleted.
        auto e = entries_.takeLast();
        dropHandles(*e);
    }
}

TRectLabel *TSELECTEDList::Handle(const TQRControl *Element, TRectLabType Id) const
{
    const int i = IndexOf(Element);
    return i < 0 ? nullptr : entries_[i]->handles[int(Id)].data();
}

TSelectedFrame *TSELECTEDList::Frame(const TQRControl *Element) const
{
    const int i = IndexOf(Element);
    // Null for an element that is not selected, and also for a selected one while nothing is
    // dragged.
    return i < 0 ? nullptr : entries_[i]->frame.get();
}

TSelectedFrame *TSELECTEDList::SetFrame(const TQRControl *Element, TFrameStyle Style)
{
    const int i = IndexOf(Element);
    if (i < 0)
        return nullptr;
    // An outline already there keeps its edges and just changes its style. A new one has no
    // position yet; the caller has to RESET it.
    if (!entries_[i]->frame)
        entries_[i]->frame = std::make_unique<TSelectedFrame>();
    entries_[i]->frame->FrameStyle = Style;
    return entries_[i]->frame.get();
}

void TSELECTEDList::DestroyFrame(const TQRControl *Element)
{
    const int i = IndexOf(Element);
    if (i >= 0)
        entries_[i]->frame.reset();
}

// ---- the design view ----------------------------------------------------------------------------

TRepoEditDesignView::TRepoEditDesignView(TRepoEdit *Editor, TQuickRep *Report, QWidget *Parent)
    : QWidget(Parent), editor_(Editor), report_(Report)
{
    setObjectName(QStringLiteral("RepoEditDesignView"));
    setAutoFillBackground(false);
    // Without tracking, moves would arrive only with a button down, and the status bar and the
    // cursor of a pending element would stand still.
    setMouseTracking(true);
    FitReport();
}

QSize TRepoEditDesignView::sizeHint() const
{
    return report_ ? QSize(report_->Width(), report_->Height()) : QSize();
}

void TRepoEditDesignView::FitReport()
{
    // The view is kept exactly as large as the report, so that a point on it is the same point on
    // the report.
    if (report_)
        resize(report_->Width(), report_->Height());
}

void TRepoEditDesignView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The painting order decides what lies on top: background, bands with their elements, then the
    // drag outlines and the selection rectangle.
    p.fillRect(rect(), Qt::white);
    if (!report_)
        return;
    QFont small = font();
    small.setPointSize(7);
    for (TQRCustomBand *band : report_->DesignOrder()) {
        if (!band->Visible)
            continue;
        const QRect br(band->Left(), band->Top(), band->Width(), band->Height());
        // White bands are left out because the background is white already.
        if (band->Color != clWhite)
            p.fillRect(br, TColorToQColor(band->Color));
        p.setPen(QPen(Qt::gray, 1, Qt::DotLine));
        p.drawRect(br.adjusted(0, 0, -1, -1));
        // The band's name is written before its elements, which may cover it.
        p.save();
        p.setFont(small);
        p.setPen(Qt::lightGray);
        p.drawText(br.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignBottom,
                   BandTypeText(int(band->Role())));
        p.restore();
        for (TQRControl *c : band->Controls()) {
            auto *e = qobject_cast<TQRPrintable *>(c);
            if (!e || !e->Visible)
                continue;
            // Drawn at the size it prints at (a label that sizes itself to its text).
            const QRect er = e->EditorRect(
                QRect(br.left() + e->Left(), br.top() + e->Top(), e->Width(), e->Height()));
            p.save();
            // What sticks out of the band is cut off in the picture.
            p.setClipRect(er.intersected(br));
            e->PaintEditor(p, er);
            p.restore();
        }
    }
    if (!editor_)
        return;
    for (TQRControl *c : editor_->SelectedList->Elements())
        if (const TSelectedFrame *f = editor_->SelectedList->Frame(c))
            f->Paint(p);
    if (const TSelectedRegionFrame *r = editor_->RegionFrame())
        r->Paint(p);
}

void TRepoEditDesignView::mousePressEvent(QMouseEvent *event)
{
    if (editor_)
        editor_->ReportMouseDown(event->button(), event->modifiers(), event->position().toPoint());
}

void TRepoEditDesignView::mouseMoveEvent(QMouseEvent *event)
{
    if (editor_)
        editor_->ReportMouseMove(event->modifiers(), event->position().toPoint(), event->buttons());
}

void TRepoEditDesignView::mouseReleaseEvent(QMouseEvent *event)
{
    if (editor_)
        editor_->ReportMouseUp(event->button(), event->position().toPoint());
}

// ---- the editor: places and kinds
// ----------------------------------------------------------------

QWidget *TRepoEdit::DesignView() const
{
    return scroll_ ? scroll_->widget() : nullptr;
}
TQRControl *TRepoEdit::AppendOBJ() const
{
    return appendObj_;
}
QScrollArea *TRepoEdit::ScrollBox() const
{
    return scroll_;
}
QStatusBar *TRepoEdit::StatusBar() const
{
    return statusBar_;
}

QRect TRepoEdit::ReportRect(const TQRControl *Control) const
{
    // Null and the report itself both mean the whole report area.
    if (!Control || Control == report_.data())
        return report_ ? QRect(0, 0, report_->Width(), report_->Height()) : QRect();
    QPoint origin(Control->Left(), Control->Top());
    // Positions are relative to the parent, so those of all parents below the report are added up:
    // an element at 10:5 in a band at 20:100 lies at 30:105.
    for (const TQRControl *p = Control->Parent(); p && p != report_.data(); p = p->Parent())
        origin += QPoint(p->Left(), p->Top());
    return QRect(origin, QSize(Control->Width(), Control->Height()));
}

TQRControl *TRepoEdit::ChildAtPos(TQRControl *Parent, const QPoint &ReportPos) const
{
    if (!Parent)
        return nullptr;
    const QList<TQRControl *> &controls = Parent->Controls();
    // Searched from the end because later children are painted over earlier ones; of two
    // overlapping elements the upper one is found.
    for (auto it = controls.crbegin(); it != controls.crend(); ++it) {
        TQRControl *c = *it;
        if (!c->Visible || !isElementOrPanel(c))
            continue;
        if (ReportRect(c).contains(ReportPos))
            return c;
    }
    return nullptr;
}

TQRControl *TRepoEdit::ElementAtPos(const QPoint &ReportPos) const
{
    if (!report_)
        return nullptr;
    // A handle stands for its element.
    for (TQRControl *c : SelectedList->Elements())
        for (int i = 0; i < 8; ++i)
            if (TRectLabel *h = SelectedList->Handle(c, TRectLabType(i));
                h && h->isVisible() && h->geometry().contains(ReportPos))
                return c;
    // Looks two levels deep: first the children of the report, then those of a band found there.
    // The band itself is the answer where none of its elements lies under the point.
    TQRControl *found = ChildAtPos(report_, ReportPos);
    if (qobject_cast<TQRCustomBand *>(found))
        if (TQRControl *inner = ChildAtPos(found, ReportPos))
            return inner;
    return found;
}

QString TRepoEdit::HintKindText(const TQRControl *c)
{
    if (qobject_cast<const TQRLabel *>(c))
        return QStringLiteral("Текст");
    if (qobject_cast<const TQRDBText *>(c))
        return QStringLiteral("Поле");
    if (qobject_cast<const TQRMemo *>(c))
        return QStringLiteral("Текст, загр. из файла");
    if (qobject_cast<const TQRImage *>(c))
        return QStringLiteral("Рисунок, загр. из файла");
    if (qobject_cast<const TQRDBImage *>(c))
        return QStringLiteral("Рисунок - поле");
    // Has to be asked before TQRShape: it derives from it, and the cast to the base would match it
    // too.
    if (qobject_cast<const TQRShapeAH *>(c))
        return QStringLiteral("Вертикальная линия снизу доверху");
    if (qobject_cast<const TQRShape *>(c))
        return QStringLiteral("Фигура");
    if (qobject_cast<const TQRExpr *>(c))
        return QStringLiteral("Сводные цифры");
    if (qobject_cast<const TQRSysData *>(c))
        return QStringLiteral("Системные цифры");
    if (qobject_cast<const TQRGroup *>(c))
        return QStringLiteral("Панель для группировки");
    if (qobject_cast<const TQRBand *>(c))
        return QStringLiteral("Панель для вывода");
    if (qobject_cast<const TQRSubDetail *>(c))
        return QStringLiteral("Панель детализации");
    if (qobject_cast<const TQRRichText *>(c))
        return QStringLiteral("Форматированный текст");
    return QString();
}

QString TRepoEdit::ListKindText(const TQRControl *c)
{
    // The list adds the caption, by which several elements of one kind can be told apart.
    const auto withCaption = [](const QString &kind, const TQRCustomLabel *l) -> QString {
        return kind + QStringLiteral(" - ") + l->Caption;
    };
    if (auto *l = qobject_cast<const TQRLabel *>(c))
        return withCaption(QStringLiteral("Текст"), l);
    if (auto *l = qobject_cast<const TQRDBText *>(c))
        return withCaption(QStringLiteral("Поле"), l);
    if (auto *l = qobject_cast<const TQRMemo *>(c))
        return withCaption(QStringLiteral("Текст, загр. из файла"), l);
    if (qobject_cast<const TQRImage *>(c))
        return QStringLiteral("Рисунок, загр. из файла");
    if (qobject_cast<const TQRDBImage *>(c))
        return QStringLiteral("Рисунок - поле");
    if (qobject_cast<const TQRShapeAH *>(c))
        return QStringLiteral("Вертикальная линия сверху донизу");
    if (qobject_cast<const TQRShape *>(c))
        return QStringLiteral("Фигура");
    if (auto *l = qobject_cast<const TQRExpr *>(c))
        return withCaption(QStringLiteral("Сводные цифры"), l);
    if (auto *l = qobject_cast<const TQRSysData *>(c))
        return withCaption(QStringLiteral("Системные цифры"), l);
    if (qobject_cast<const TQRGroup *>(c))
        return QStringLiteral("Панель для группировки");
    if (qobject_cast<const TQRBand *>(c))
        return QStringLiteral("Панель для вывода");
    if (qobject_cast<const TQRSubDetail *>(c))
        return QStringLiteral("Панель детализации");
    if (qobject_cast<const TQRRichText *>(c))
        return QStringLiteral("Rich-текст");
    return QString();
}

QString TRepoEdit::ElementHint(const TQRControl *Control)
{
    // SetEvents stores the hint as a dynamic property on the control; before that the text is
    // empty.
    return Control ? Control->property("Hint").toString() : QString();
}

tEnabledLab *TRepoEdit::EnabledMarker(const TQRControl *Element) const
{
    // Null if SetEvents has not yet made a marker for this element.
    return markers_.value(Element).data();
}

// ---- hooking the layout
// ---------------------------------------------------------------------------

void TRepoEdit::SetEvents(TQRControl *Control)
{
    if (!report_)
        return;
    // Null means the whole report. The calls further down pass a control and so walk through its
    // children.
    TQRControl *root = Control ? Control : report_.data();
    QWidget *view = DesignView();
    for (TQRControl *c : root->Controls()) {
        if (!isElementOrPanel(c))
            continue;
        if (auto *g = qobject_cast<TQRGroup *>(c))
            LinkGroupFooter(report_, g, nullptr);
        else if (auto *b = qobject_cast<TQRBand *>(c))
            LinkGroupFooter(report_, nullptr, b);
        // This runs again after each new element, so a marker is made only where none exists.
        if (view && !markers_.value(c)) {
            auto *marker = new tEnabledLab(c, view);
            markers_.insert(c, marker);
            connect(c, &QObject::destroyed, marker, &QObject::deleteLater);
            // The map is keyed by address. Without this a later element created at the same
            // address would be taken for one that has its marker. The pointer serves as a key here
            // and is not followed.
            connect(c, &QObject::destroyed, this, [this, c] { markers_.remove(c); });
        }
        const QString kind = HintKindText(c);
        const QString tail = QStringLiteral(" : ") + c->Name();
        // A known kind gets its hint written anew. For others the name is added once: the ending
        // is tested so that repeated calls do not lengthen the hint.
        if (!kind.isEmpty())
            c->setProperty("Hint", QString(kind + tail));
        else if (!ElementHint(c).endsWith(tail))
            c->setProperty("Hint", QString(ElementHint(c) + tail));
        SetEvents(c);
    }
    // The outermost call for the whole report places the markers once, after the walk.
    if (!Control)
        placeMarkers();
}

void TRepoEdit::placeMarkers()
{
    for (auto it = markers_.cbegin(); it != markers_.cend(); ++it) {
        tEnabledLab *m = it.value();
        if (!m || !m->Element)
            continue;
        TQRControl *c = m->Element;
        // An element not standing on this report, such as a pending one, shows no marker.
        const bool placed = c->ParentReport() == report_.data();
        m->move(ReportRect(c).topLeft() + QPoint(5, 5));
        // The red square marks elements that are switched off but still shown in the editor.
        m->setVisible(placed && !c->Enabled && c->Visible);
        m->raise();
    }
}

void TRepoEdit::SetRectCoord()
{
    // The size comes first, as the report may have grown or shrunk since the last call.
    if (auto *view = static_cast<TRepoEditDesignView *>(DesignView()))
        view->FitReport();
    for (TQRControl *c : SelectedList->Elements()) {
        const QRect r = ReportRect(c);
        const int x = r.x(), y = r.y(), w = r.width(), h = r.height();
        // Each handle is five pixels wide, so subtracting 2 centres it: for a left edge at 30 it
        // covers 28 to 32. The points run clockwise from the top left and must keep the order of
        // the handle ids.
        const QPoint at[8] = {{x - 2, y - 2},         {x + w / 2 - 2, y - 2},
                              {x + w - 2, y - 2},     {x + w - 2, y + h / 2 - 2},
                              {x + w - 2, y + h - 2}, {x + w / 2 - 2, y + h - 2},
                              {x - 2, y + h - 2},     {x - 2, y + h / 2 - 2}};
        for (int i = 0; i < 8; ++i)
            if (TRectLabel *hl = SelectedList->Handle(c, TRectLabType(i))) {
                hl->move(at[i]);
                hl->raise();
                hl->update();
            }
    }
    placeMarkers();
}

void TRepoEdit::PaintFrames()
{
    // Just asks for a repaint; the painting itself follows later from the event loop.
    if (QWidget *view = DesignView())
        view->update();
}

// ---- drag state
// ----------------------------------------------------------------------------------

TFrameStyle TRepoEdit::FrameStyle() const
{
    // SetFrameStyle gives all selected elements the same style, so the first outline found speaks
    // for all. No outline means that nothing is being dragged.
    for (TQRControl *c : SelectedList->Elements())
        if (const TSelectedFrame *f = SelectedList->Frame(c))
            return f->FrameStyle;
    return TFrameStyle::fsNone;
}

void TRepoEdit::SetFrameStyle(TFrameStyle Style)
{
    const QList<TQRControl *> selected = SelectedList->Elements();
    for (TQRControl *c : selected) {
        if (Style != TFrameStyle::fsNone) {
            for (int i = 0; i < 8; ++i)
                if (TRectLabel *h = SelectedList->Handle(c, TRectLabType(i))) {
                    // The handle pressed to start this drag keeps the mouse until the
                    // release: hidden, it would lose the drag's moves and the release.
                    if (h == pressedHandle_ && leftDown_) {
                        // Held makes it paint nothing, which looks the same as hidden.
                        h->Held = true;
                        h->update();
                    } else {
                        h->hide();
                    }
                }
            // An outline already under way keeps its place; only a new one starts from the
            // element's rectangle.
            const bool had = SelectedList->Frame(c) != nullptr;
            TSelectedFrame *f = SelectedList->SetFrame(c, Style);
            if (!had) {
                const QRect r = ReportRect(c);
                f->RESET(r.x(), r.y(), r.width(), r.height());
            }
        } else {
            SelectedList->DestroyFrame(c);
        }
    }
    if (Style == TFrameStyle::fsNone) {
        // The handles are moved to the elements' present places before they are shown again.
        SetRectCoord();
        const bool one = selected.size() == 1;
        for (TQRControl *c : selected)
            for (int i = 0; i < 8; ++i)
                if (TRectLabel *h = SelectedList->Handle(c, TRectLabType(i))) {
                    // Even ids are the corners. Several selected elements show just these, a
                    // single one shows all eight.
                    const bool corner = i % 2 == 0;
                    h->Held = false;
                    h->setVisible(one || corner);
                    h->update();
                }
    }
    PaintFrames();
    if (QWidget *view = DesignView()) {
        if (Style == TFrameStyle::fsMove)
            view->setCursor(Qt::DragMoveCursor);
        else if (Style == TFrameStyle::fsNone)
            view->setCursor(appendObj_ ? Qt::CrossCursor : Qt::ArrowCursor);
    }
}

void TRepoEdit::ApplyFrames()
{
    for (TQRControl *c : SelectedList->Elements()) {
        const TSelectedFrame *f = SelectedList->Frame(c);
        if (!f)
            continue;
        // An outline pulled over its opposite edge keeps the element the right way round.
        QRect r(QPoint(std::min(f->Left, f->Right), std::min(f->Top, f->Bottom)),
                QSize(std::abs(f->Right - f->Left), std::abs(f->Bottom - f->Top)));
        // Outlines are in report coordinates, elements in those of their parent: an outline at
        // 30:105 in a band at 20:100 gives the element 10:5.
        if (c->Parent() && c->Parent() != report_.data())
            r.translate(-ReportRect(c->Parent()).topLeft());
        c->SetLeft(r.x());
        c->SetTop(r.y());
        c->SetWidth(r.width());
        c->SetHeight(r.height());
    }
    // The elements have new places, so handles and markers follow them.
    SetRectCoord();
    PaintFrames();
}

void TRepoEdit::SelectCOmponents()
{
    // The rectangle replaces the former selection, even when it touches nothing.
    SelectedList->Clear();
    const QRect band = region_ ? region_->BoundsRect() : QRect();
    QObject *container = MainWin();
    if (container && region_) {
        // The candidates come from the window that owns the elements, so those of other reports
        // have to be sorted out by their report.
        for (QObject *o : container->children()) {
            auto *e = qobject_cast<TQRPrintable *>(o);
            if (!e || !e->Visible || e->ParentReport() != report_.data())
                continue;
            const QRect r = ReportRect(e);
            // Touching edges count.
            const bool touches = r.left() <= band.right() + 1 &&
                                 band.left() <= r.left() + r.width() &&
                                 r.top() <= band.bottom() + 1 && band.top() <= r.top() + r.height();
            if (touches)
                SelectedList->Add(e);
        }
    }
    // Shows the handles that Add created hidden.
    SetFrameStyle(TFrameStyle::fsNone);
}

// ---- new and deleted elements
// ----------------------------------------------------------------------

void TRepoEdit::SetAppendOBJ(TQRControl *Element)
{
    appendObj_ = Element;
    if (QWidget *view = DesignView())
        view->setCursor(Element ? Qt::CrossCursor : Qt::ArrowCursor);
}

void TRepoEdit::destroyPending()
{
    // No parent means not yet placed, and so of no use to anyone. A placed element belongs to its
    // band and is left alone.
    if (appendObj_ && !appendObj_->Parent())
        delete appendObj_.data();
    SetAppendOBJ(nullptr);
}

TQRControl *TRepoEdit::CreateNewAPPENDOBJ(const QString &ClassName)
{
    QObject *container = MainWin();
    if (!container || !report_)
        return nullptr;
    // The window becomes the owner, which is also where SelectCOmponents looks for elements. An
    // unknown class name gives null and changes nothing.
    TQRControl *c = CreateQRControl(ClassName, container);
    if (!c)
        return nullptr;
    // The prefix makes the element deletable later, and the name is unique within the window.
    c->SetName(UniqueQRName(container, kNewPrefix + c->ClassName()));
    // A pending element not yet placed is dropped for the new one.
    if (appendObj_ && !appendObj_->Parent())
        delete appendObj_.data();
    if (!c->IsPanel()) {
        // An element that comes without a size gets one it can be seen and caught by.
        if (c->Width() <= 0)
            c->SetWidth(65);
        if (c->Height() <= 0)
            c->SetHeight(17);
    }
    if (auto *memo = qobject_cast<TQRMemo *>(c)) {
        memo->AutoSize = false;
        memo->SetWidth(100);
        memo->SetHeight(100);
    } else if (c->IsPanel()) {
        auto *band = static_cast<TQRCustomBand *>(c);
        // A group keeps its own band type; other new panels start as summary bands.
        if (!qobject_cast<TQRGroup *>(c))
            band->BandType = TQRBandType::rbSummary;
        if (band->Height() <= 0)
            band->SetHeight(40);
        // The band needs its parent before SetEvents, which finds controls by walking down from
        // the report.
        band->SetParent(report_);
        SetEvents(nullptr);
        // A band stands on the report at once: nothing waits to be placed.
        SetAppendOBJ(nullptr);
        SelectedList->Clear();
        SelectedList->Add(band);
        SetFrameStyle(TFrameStyle::fsNone);
        return band;
    }
    // The element has no parent yet; the next left click on a band places it in ReportMouseDown.
    SetAppendOBJ(c);
    return c;
}

void TRepoEdit::UpdatePopupMenu()
{
    // Called through panelButtons too, at times when the menu may not have been built.
    if (!ActiveItem || !DeleteItem)
        return;
    const QList<TQRControl *> selected = SelectedList->Elements();
    // Deletion is offered only when each selected element was added in the editor; one original
    // element among them blocks it.
    bool deletable = !selected.isEmpty();
    for (TQRControl *c : selected)
        deletable = deletable && isAdded(c);
    // With a mixed selection the check shows the state of the first element.
    if (!selected.isEmpty())
        ActiveItem->setChecked(selected.first()->Enabled);
    ActiveItem->setEnabled(!selected.isEmpty());
    DeleteItem->setEnabled(deletable);
}

void TRepoEdit::OnActiveItemClick()
{
    // The item's check is the state before the click.
    const bool on = !ActiveItem->isChecked();
    // All selected elements get the same new state, whatever each had before.
    for (TQRControl *c : SelectedList->Elements())
        c->Enabled = on;
    ActiveItem->setChecked(on);
    placeMarkers();
    PaintFrames();
    panelButtons();
}

void TRepoEdit::OnDeleteItemClick()
{
    // Works on a separate list because Remove changes the selection during the loop.
    const QList<TQRControl *> selected = SelectedList->Elements();
    for (auto it = selected.crbegin(); it != selected.crend(); ++it) {
        // A guarded pointer, since deleting a band can take along an element that is still to come
        // in this list.
        QPointer<TQRControl> c = *it;
        if (!c || !isAdded(c))
            continue;
        try {
            // Taken out while the element still exists: the list finds its entry, and with it the
            // handles, by the element.
            SelectedList->Remove(c);
            // Elements placed on it go with it.
            const QList<TQRControl *> inside = c->Controls();
            for (TQRControl *child : inside)
                delete child;
            delete c.data();
        } catch (const std::exception &e) {
            // A failure is reported and the loop goes on with the next element.
            kwMessageError(QStringLiteral("Не могу удалить объект!\r\rСообщение: ") + errorText(e));
        }
    }
    SetRectCoord();
    PaintFrames();
    panelButtons();
}

void TRepoEdit::panelButtons()
{
    // The Delete key follows the selection as the menu would show it.
    UpdatePopupMenu();
    if (ThPanel)
        ThPanel->SetEditorButtons();
}

// ---- the mouse
// -------------------------------------------------------------------------------------------

void TRepoEdit::ReportMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Modifiers,
                                const QPoint &Pos, TRectLabel *Handle)
{
    // curPos_ is the point up to which a drag has been applied and moves on in grid steps.
    // lastMouse_ is the latest true position.
    curPos_ = Pos;
    lastMouse_ = Pos;
    // A press on a handle means its element, even though the handle reaches beyond the element's
    // edge.
    TQRControl *el = Handle ? Handle->Element.data() : ElementAtPos(Pos);
    if (el == report_.data())
        el = nullptr;
    const bool shift = Modifiers & Qt::ShiftModifier;
    // The right button drops a pending element and prepares the selection for the menu, which
    // opens on release. A press on a selected element keeps the whole selection, so the menu can
    // act on several.
    if (Button == Qt::RightButton) {
        destroyPending();
        if (!shift && !(el && SelectedList->Contains(el)))
            SelectedList->Clear();
        if (el && !SelectedList->Contains(el))
            SelectedList->Add(el);
        return;
    }
    if (Button != Qt::LeftButton)
        return;
    // Both have to be set before SetFrameStyle is called, which uses them to keep the pressed
    // handle alive.
    leftDown_ = true;
    pressedHandle_ = Handle;
    bool rubber = false;
    // A press on empty ground starts a selection rectangle. With Ctrl it can start anywhere, also
    // on top of a band.
    if ((Modifiers & Qt::ControlModifier) || !el) {
        region_ = std::make_unique<TSelectedRegionFrame>();
        region_->FirstX = region_->LastX = Pos.x();
        region_->FirstY = region_->LastY = Pos.y();
        PaintFrames();
        rubber = true;
    }
    if (appendObj_) {
        // A pending element can be put down on bands alone; a press on another element gives null
        // here.
        auto *band = qobject_cast<TQRCustomBand *>(el);
        if (band && !rubber) {
            // Kept in a variable because SetAppendOBJ(nullptr) below forgets the pending element.
            TQRControl *placed = appendObj_;
            const QRect br = ReportRect(band);
            placed->SetParent(band);
            // The press position is turned into the band's own coordinates.
            placed->SetLeft(Pos.x() - br.x());
            placed->SetTop(Pos.y() - br.y());
            SelectedList->Clear();
            SelectedList->Add(placed);
            SetEvents(nullptr);
            SetAppendOBJ(nullptr);
            // Shift keeps the tool in hand: another element of the same class waits for the next
            // click.
            if (shift)
                CreateNewAPPENDOBJ(placed->ClassName());
            SetFrameStyle(TFrameStyle::fsNone);
            if (QWidget *view = DesignView())
                view->update();
            // The click did its work: nothing is dragged.
            leftDown_ = false;
            return;
        }
        // The press was not on a band: the pending element is given up and the press counts as an
        // ordinary one.
        destroyPending();
    }
    if (rubber)
        return;
    if (shift) {
        // Shift switches an element in and out of the selection. After taking it out there are no
        // outlines, so moving on with the button down drags nothing.
        if (SelectedList->Contains(el)) {
            SelectedList->Remove(el);
            SetFrameStyle(TFrameStyle::fsNone);
            return;
        }
        SelectedList->Add(el);
    } else if (!SelectedList->Contains(el)) {
        SelectedList->Clear();
        SelectedList->Add(el);
    } else if (Handle && SelectedList->Count() == 1) {
        // Sizing needs a handle of the one selected element.
        SetFrameStyle(TFrameStyle::fsSize);
    }
    // All other presses on a selected element start a move, so an element can be selected and
    // dragged in one go.
    if (SelectedList->Contains(el) && FrameStyle() == TFrameStyle::fsNone)
        SetFrameStyle(TFrameStyle::fsMove);
}

void TRepoEdit::ReportMouseMove(Qt::KeyboardModifiers Modifiers, const QPoint &Pos, Qt::MouseButtons Buttons)
{
    Q_UNUSED(Modifiers);
    // A drag whose release went elsewhere ends at the first move without the button:
    // an outline never follows a mouse whose button is up.
    if (leftDown_ && !(Buttons & Qt::LeftButton)) {
        // Ended at the last position seen with the button down, as if it had been released there.
        ReportMouseUp(Qt::LeftButton, lastMouse_);
        return;
    }
    lastMouse_ = Pos;
    UpdateStatusBar(Pos);
    if (!leftDown_) {
        if (appendObj_)
            if (QWidget *view = DesignView()) {
                // Shows where a pending element has no ground to stand on: beside the bands the
                // cursor forbids the click.
                TQRControl *el = ElementAtPos(Pos);
                const bool fits = el && el != report_.data();
                view->setCursor(fits ? Qt::CrossCursor : Qt::ForbiddenCursor);
            }
        return;
    }
    // The selection rectangle follows the mouse exactly, without the grid.
    if (region_) {
        region_->LastX = Pos.x();
        region_->LastY = Pos.y();
        PaintFrames();
        return;
    }
    if (Pos == curPos_)
        return;
    // The step leads from the last applied point to the grid point nearest the mouse. Pressed at
    // 12 and moved to 14, the first step is 3, up to 15; the move to 18 then adds 5, up to 20.
    // Positions in between give 0 and are ignored.
    const int dx = snap5(Pos.x()) - curPos_.x();
    const int dy = snap5(Pos.y()) - curPos_.y();
    if (dx == 0 && dy == 0)
        return;
    const TFrameStyle style = FrameStyle();
    const QList<TQRControl *> selected = SelectedList->Elements();
    if (style == TFrameStyle::fsMove) {
        // All selected outlines move together; Move subtracts, hence the minus signs.
        for (TQRControl *c : selected)
            if (TSelectedFrame *f = SelectedList->Frame(c))
                f->Move(-dx, -dy);
    } else if (style == TFrameStyle::fsSize && pressedHandle_ && selected.size() == 1) {
        TSelectedFrame *f = SelectedList->Frame(selected.first());
        if (!f)
            return;
        // Each handle moves just its own edges. Left and top distances are negated because Size
        // counts outwards as positive.
        switch (pressedHandle_->ID) {
        case TRectLabType::rlTopLeft:
            f->Size(-dx, -dy, 0, 0);
            break;
        case TRectLabType::rlTop:
            f->Size(0, -dy, 0, 0);
            break;
        case TRectLabType::rlTopRight:
            f->Size(0, -dy, dx, 0);
            break;
        case TRectLabType::rlRight:
            f->Size(0, 0, dx, 0);
            break;
        case TRectLabType::rlBottomRight:
            f->Size(0, 0, dx, dy);
            break;
        case TRectLabType::rlBottom:
            f->Size(0, 0, 0, dy);
            break;
        case TRectLabType::rlBottomLeft:
            f->Size(-dx, 0, 0, dy);
            break;
        case TRectLabType::rlLeft:
            f->Size(-dx, 0, 0, 0);
            break;
        }
    } else {
        return;
    }
    // Moved on by the applied step and not to the mouse position; otherwise the rest of a grid
    // step would be lost with each move.
    curPos_ += QPoint(dx, dy);
    PaintFrames();
}

void TRepoEdit::ReportMouseUp(Qt::MouseButton Button, const QPoint &Pos)
{
    if (Button == Qt::RightButton) {
        // Shows the handles of what the press selected, before the menu opens.
        SetFrameStyle(TFrameStyle::fsNone);
        if (ThPopupMenu && !SelectedList->Elements().isEmpty()) {
            // The menu items are brought up to date with the selection before they are seen.
            UpdatePopupMenu();
            if (QWidget *view = DesignView())
                ThPopupMenu->popup(view->mapToGlobal(Pos));
        }
    } else if (Button == Qt::LeftButton) {
        leftDown_ = false;
        pressedHandle_ = nullptr;
        if (region_) {
            PaintFrames();
            // The rectangle must still exist here, as the selection is read from it. The repaint
            // asked for comes after the reset below and no longer shows it.
            SelectCOmponents();
            region_.reset();
        } else {
            // The order matters: SetFrameStyle(fsNone) destroys the outlines, so their places have
            // to be written into the elements first.
            ApplyFrames();
            SetFrameStyle(TFrameStyle::fsNone);
        }
    }
    panelButtons();
}

// ---- status bar
// --------------------------------------------------------------------------------------------

void TRepoEdit::UpdateStatusBar()
{
    QWidget *view = DesignView();
    // With the mouse outside the view the last known position is shown.
    UpdateStatusBar(view && view->underMouse() ? view->mapFromGlobal(QCursor::pos()) : lastMouse_);
}

void TRepoEdit::UpdateStatusBar(const QPoint &ReportPos)
{
    // The panels are created in Edit; before that there is nothing to fill.
    if (statusPanels_.size() < 3 || !report_)
        return;
    statusPanels_[0]->setText(QStringLiteral("%1:%2").arg(ReportPos.x()).arg(ReportPos.y()));
    statusPanels_[1]->setText(QStringLiteral("  %1%").arg(report_->ReportZoom()));
    TQRControl *el = ElementAtPos(ReportPos);
    if (el && el != report_.data())
        statusPanels_[2]->setText(QStringLiteral("  ") + ElementHint(el) + QStringLiteral(" : ") +
                                  QStringLiteral("%1:%2").arg(el->Left()).arg(el->Top()));
    else
        statusPanels_[2]->clear();
}

QString TRepoEdit::StatusText(int Panel) const
{
    return Panel >= 0 && Panel < statusPanels_.size() ? statusPanels_[Panel]->text() : QString();
}

// ---- edit mode
// --------------------------------------------------------------------------------------------------

QString TRepoEdit::editTitle() const
{
    // The window's own caption, else the report; then the variant and the data.
    QString title = plainTitle_.trimmed();
    if (title.isEmpty())
        title = QStringLiteral("Отчет ") + ReportName;
    // The variant stands in square brackets and is left out when there is none.
    if (!VariantName.isEmpty())
        title += QStringLiteral(" [") + VariantName + QLatin1Char(']');
    title += QStringLiteral(" :Таблица: ");
    if (report_ && report_->DataSet)
        title += report_->DataSet->Name;
    return title;
}

void TRepoEdit::EndEditing()
{
    // Cleared before the loop is told to quit, so that an end requested while Edit is still
    // setting up keeps the loop from starting.
    IsEditing = false;
    if (editLoop_)
        editLoop_->quit();
}

void TRepoEdit::Edit()
{
    // Does not return until editing is over. A second call reuses the panel, menu and status bar
    // built by the first.
    if (!report_ || !form_)
        return;
    // The editor itself may be deleted while the loop runs; this tells afterwards whether its
    // members can still be touched.
    QPointer<TRepoEdit> self(this);
    auto *layout = qobject_cast<QBoxLayout *>(form_->layout());

    // 1. The panel, once: its strip on top of the window, its menu the window's menu.
    if (!ThPanel) {
        ThPanel = new TQREditPanelForm(this);
        if (layout) {
            layout->insertWidget(0, ThPanel->ControlBarTop11);
            layout->setMenuBar(ThPanel->MainMenuEditor);
        } else {
            // Without a box layout the strip and the menu are simply made children of the window.
            ThPanel->ControlBarTop11->setParent(form_);
            ThPanel->MainMenuEditor->setParent(form_);
        }
        connect(ThPanel->BtnParam, &QToolButton::clicked, this, [this] { ShowReportProperties(); });
        connect(ThPanel->NSave, &QAction::triggered, this, [this] { SaveVariantDialog(); });
        connect(ThPanel->BtnSeeAll, &QToolButton::clicked, this, [this] { ShowElementList(); });
        connect(ThPanel->NChangeVariantName, &QAction::triggered, this,
                [this] { RenameVariant(); });
        connect(ThPanel.data(), &TQREditPanelForm::PanelClosed, this, [this] { EndEditing(); });
        connect(ThPanel.data(), &QObject::destroyed, this, [this] { ThPanel = nullptr; });
    }
    // 2.
    InitRepoEditFolders();
    // 3. The element menu.
    if (!ThPopupMenu) {
        ThPopupMenu = new QMenu(form_);
        ThPopupMenu->setObjectName(QStringLiteral("POPUPREPORT_KW"));
        ActiveItem = ThPopupMenu->addAction(QStringLiteral("Активен"));
        ActiveItem->setCheckable(true);
        ThPopupMenu->addSeparator();
        DeleteItem = ThPopupMenu->addAction(QStringLiteral("Удалить"));
        DeleteItem->setShortcut(QKeySequence(Qt::Key_Delete));
        DeleteItem->setShortcutContext(Qt::WindowShortcut);
        // The shortcut works while the window is open, the menu closed.
        form_->addAction(DeleteItem);
        // The check is read before the menu flips it.
        connect(ActiveItem, &QAction::triggered, this, [this] {
            ActiveItem->setChecked(!ActiveItem->isChecked());
            OnActiveItemClick();
        });
        connect(DeleteItem, &QAction::triggered, this, [this] { OnDeleteItemClick(); });
        connect(ThPopupMenu, &QMenu::aboutToShow, this, [this] { UpdatePopupMenu(); });
    }
    // 4.
    SetEvents(nullptr);
    // 5. The panel's close handler, the window's own kept.
    ThPanel->OldOnClose = FormCloseHandler;
    // The handler stays with the window and can outlive the panel, so it holds a guarded pointer.
    QPointer<TQREditPanelForm> panel = ThPanel;
    FormCloseHandler = [panel](QWidget *Form, bool &Accept) {
        if (panel)
            panel->ThOnClose(Form, Accept);
    };
    // 6.
    ThPanel->hide();
    // The panel's own form stays hidden; its strip and menu, now parts of the edited window, are
    // shown by themselves.
    ThPanel->ControlBarTop11->show();
    ThPanel->MainMenuEditor->show();
    if (scroll_) {
        scroll_->horizontalScrollBar()->setValue(0);
        scroll_->verticalScrollBar()->setValue(0);
    }
    // 7. The title names the data the layout shows.
    if (!titled_) {
        // Taken once: on a second edit the window already bears the edit title, which would
        // otherwise be built into the new one.
        plainTitle_ = form_->windowTitle();
        titled_ = true;
    }
    form_->setWindowTitle(editTitle());
    savedText_.clear();
    // 8. The status bar: position, zoom, the element under the cursor.
    if (!statusBar_) {
        statusBar_ = new QStatusBar(form_);
        statusBar_->setObjectName(QStringLiteral("RepoEditStatusBar"));
        statusBar_->setSizeGripEnabled(false);
        // Two fixed panels and, for width 0, one that takes the remaining room. UpdateStatusBar
        // fills them by index in this order.
        for (int width : {70, 50, 0}) {
            auto *l = new QLabel(statusBar_);
            l->setAlignment(width ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
            if (width)
                l->setFixedWidth(width);
            statusBar_->addWidget(l, width ? 0 : 1);
            statusPanels_ << l;
        }
        if (layout)
            layout->addWidget(statusBar_);
    }
    statusBar_->show();
    // Position and zoom are shown from the start, not from the first mouse move.
    UpdateStatusBar();
    // 9. (The window changes its style before edit mode starts: hiding it on the
    // way would end edit mode.)
    QPointer<QMdiSubWindow> frame;
    if (PreviewWindowStyle == 1 && IsMainFormMDI()) {
        AdjustMDIChildStyle(form_);
        frame = qobject_cast<QMdiSubWindow *>(form_->parentWidget());
        // The layout's window belongs to whoever runs the layout: closing the
        // frame must not destroy it.
        if (frame)
            frame->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    // Set before the window is shown, so that an EndEditing during the showing is not overwritten.
    IsEditing = true;
    // 10. Maximised; where nothing maximises windows (no window manager) the window
    // still gets the screen's room, so that the tool strip's bars fit.
    if (frame) {
        form_->show();
        frame->showMaximized();
    } else {
        if (const QScreen *screen = form_->screen())
            form_->setGeometry(screen->availableGeometry());
        form_->showMaximized();
    }
    // Switched-off elements start hidden: the panel's button is released and its command run.
    ThPanel->EditHideDisabled->setChecked(false);
    ThPanel->ShowDisabled(false);
    ThPanel->SetEditorButtons();
    // 11. Until the window closes or hides, the panel closes or the program quits.
    // The loop also ends when the program quits (every running loop is told to).
    if (IsEditing && form_->isVisible() && !QCoreApplication::closingDown()) {
        QEventLoop loop;
        // Gives EndEditing access to the loop, which lives on the stack of this call.
        editLoop_ = &loop;
        // A destroyed window can no longer be closed by the user, so its end must end the loop
        // too.
        const QMetaObject::Connection gone =
            connect(form_, &QObject::destroyed, &loop, &QEventLoop::quit);
        loop.exec();
        disconnect(gone);
    }
    if (!self)
        return;
    IsEditing = false;
    // The window is taken out of the frame before the frame is deleted, because a frame destroys
    // its child widgets. The test leaves alone a window that has been moved elsewhere meanwhile.
    if (frame && form_ && form_->parentWidget() == frame) {
        form_->hide();
        form_->setParent(nullptr, Qt::Window);
        frame->deleteLater();
    }
    // An element still waiting to be placed does not outlast edit mode.
    destroyPending();
    if (ThPopupMenu)
        ThPopupMenu->hide();
}
