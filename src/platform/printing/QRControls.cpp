/*
 * Keeps the tree of report controls and their bounds, draws the background and frame that
 * printable elements share, and creates controls by class name. Bounds are stored once, in
 * millimetres; the pixel and report-unit accessors convert on the way in and out through BoundsMM
 * and SetBoundsMM, so overriding those two serves all three views. Zoom and units come from the
 * report found by walking up the placement parents. Placement parent and QObject owner are
 * separate links: the owner deletes a control, the parent only lists it.
 */
#include "platform/printing/QRControls.h"

#include "platform/printing/QRElements.h"
#include "platform/printing/QRPrinter.h"
#include "platform/printing/QuickRep.h"

#include <QHash>
#include <QMetaObject>
#include <QPainter>
#include <QRect>

#include <cmath>

// ---------------------------------------------------------------- TQRControl

TQRControl::TQRControl(QObject *Owner) : QObject(Owner), bounds_(0, 0, QRPixelsToMM(65, 100), QRPixelsToMM(17, 100))
{
}

// Placed controls are unlinked and not deleted, since they belong to their QObject owner. Clearing
// their parent_ keeps their own later destruction from reaching into a list that no longer exists.
TQRControl::~TQRControl()
{
    for (TQRControl *c : std::as_const(controls_))
        c->parent_ = nullptr;
    controls_.clear();
    detachFromParent();
}

QString TQRControl::ClassName() const
{
    // The name is that of the most derived class with a Q_OBJECT macro; a subclass without the
    // macro would be stored under its base's name.
    return QString::fromLatin1(metaObject()->className());
}

void TQRControl::detachFromParent()
{
    if (parent_)
        parent_->controls_.removeAll(this);
    parent_ = nullptr;
}

void TQRControl::SetParent(TQRControl *parent)
{
    if (parent == parent_)
        return;
    // The walk begins at the new parent itself, so a control given as its own parent is refused as
    // well. A loop in the tree would make the upward walk in ParentReport endless.
    for (TQRControl *p = parent; p; p = p->parent_)
        if (p == this)
            return;  // never inside itself
    detachFromParent();
    parent_ = parent;
    if (parent_)
        parent_->controls_.append(this);
}

void TQRControl::BringToFront()
{
    if (!parent_)
        return;
    parent_->controls_.removeAll(this);
    parent_->controls_.append(this);
}

void TQRControl::SendToBack()
{
    if (!parent_)
        return;
    parent_->controls_.removeAll(this);
    parent_->controls_.prepend(this);
}

TQuickRep *TQRControl::ParentReport() const
{
    // The search starts above this control, so this version does not find the control itself even
    // when it is a report.
    for (TQRControl *p = parent_; p; p = p->parent_)
        if (auto *r = qobject_cast<TQuickRep *>(p))
            return r;
    return nullptr;
}

int TQRControl::Zoom() const
{
    const TQuickRep *r = ParentReport();
    return r ? r->ReportZoom() : 100;
}

TQRUnit TQRControl::Units() const
{
    const TQuickRep *r = ParentReport();
    return r ? r->ReportUnits() : TQRUnit::MM;
}

int TQRControl::Left() const
{
    // At 96 pixels an inch, 25.4 mm stand for 96 pixels at zoom 100 and for 48 at zoom 50.
    return QRMMToPixels(BoundsMM().left(), Zoom());
}

int TQRControl::Top() const
{
    return QRMMToPixels(BoundsMM().top(), Zoom());
}

int TQRControl::Width() const
{
    return QRMMToPixels(BoundsMM().width(), Zoom());
}

int TQRControl::Height() const
{
    return QRMMToPixels(BoundsMM().height(), Zoom());
}

void TQRControl::SetLeft(int value)
{
    QRectF b = BoundsMM();
    // moveLeft shifts the rectangle and keeps its width; QRectF::setLeft would hold the right edge
    // and resize the control instead.
    b.moveLeft(QRPixelsToMM(value, Zoom()));
    SetBoundsMM(b);
}

void TQRControl::SetTop(int value)
{
    QRectF b = BoundsMM();
    b.moveTop(QRPixelsToMM(value, Zoom()));
    SetBoundsMM(b);
}

void TQRControl::SetWidth(int value)
{
    QRectF b = BoundsMM();
    // A negative width becomes 0, so the right edge cannot cross the left one.
    b.setWidth(QRPixelsToMM(std::max(0, value), Zoom()));
    SetBoundsMM(b);
}

void TQRControl::SetHeight(int value)
{
    QRectF b = BoundsMM();
    b.setHeight(QRPixelsToMM(std::max(0, value), Zoom()));
    SetBoundsMM(b);
}

void TQRControl::SetBounds(int left, int top, int width, int height)
{
    // Goes through the four virtual setters, so that an override of one of them takes part here
    // too. Each setter reads the bounds anew and changes one value, so the earlier ones are kept.
    SetLeft(left);
    SetTop(top);
    SetWidth(width);
    SetHeight(height);
}

double TQRControl::SizeLeft() const
{
    // The last argument is false for horizontal measures and true for vertical ones; a value must
    // be converted back with the flag it was read with.
    return QRFromMM(BoundsMM().left(), Units(), false);
}

double TQRControl::SizeTop() const
{
    return QRFromMM(BoundsMM().top(), Units(), true);
}

double TQRControl::SizeWidth() const
{
    return QRFromMM(BoundsMM().width(), Units(), false);
}

double TQRControl::SizeHeight() const
{
    return QRFromMM(BoundsMM().height(), Units(), true);
}

void TQRControl::SetSizeLeft(double value)
{
    QRectF b = BoundsMM();
    b.moveLeft(QRToMM(value, Units(), false));
    SetBoundsMM(b);
}

void TQRControl::SetSizeTop(double value)
{
    QRectF b = BoundsMM();
    b.moveTop(QRToMM(value, Units(), true));
    SetBoundsMM(b);
}

void TQRControl::SetSizeWidth(double value)
{
    QRectF b = BoundsMM();
    b.setWidth(std::max(0.0, QRToMM(value, Units(), false)));
    SetBoundsMM(b);
}

void TQRControl::SetSizeHeight(double value)
{
    QRectF b = BoundsMM();
    b.setHeight(std::max(0.0, QRToMM(value, Units(), true)));
    SetBoundsMM(b);
}

// ---------------------------------------------------------------- TQRBasePanel

TQRBasePanel::TQRBasePanel(QObject *Owner) : TQRControl(Owner)
{
    Color = clWhite;
}

// ---------------------------------------------------------------- TQRPrintable

TQRPrintable::TQRPrintable(QObject *Owner) : TQRControl(Owner)
{
}

TQRCustomBand *TQRPrintable::ParentBand() const
{
    // The result is also null when the element is placed on something other than a band.
    return qobject_cast<TQRCustomBand *>(Parent());
}

double TQRPrintable::PrintHeight()
{
    return SizeHeight();
}

void TQRPrintable::Print(double OfsX, double OfsY)
{
    // The background comes before the frame, which it would otherwise paint over.
    const QRect r = PageRect(OfsX, OfsY);
    PrintBackground(r);
    PrintFrame(r);
}

void TQRPrintable::QRNotification(QObject *, TQRNotifyOperation)
{
}

void TQRPrintable::PaintEditor(QPainter &painter, const QRect &rect)
{
    painter.save();
    painter.setPen(QPen(QColor(128, 128, 128), 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel outline in QPainter reaches one pixel past the rectangle on the right and
    // bottom, so the size is reduced by one.
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
    painter.restore();
}

QString TQRPrintable::DesignText() const
{
    return Name();
}

TQRPrinter *TQRPrintable::Printer() const
{
    const TQuickRep *r = ParentReport();
    return r ? r->QRPrinter() : nullptr;
}

// Both corners are converted as page positions, instead of one corner plus a size, so that
// elements meeting at an edge round it alike. QRect corners are inclusive, hence the minus one
// here and the plus one where callers need the far edge: an element from 100 to 600 has right()
// 599 and width 500. Without a printer the result is an empty rectangle.
QRect TQRPrintable::PageRect(double OfsX, double OfsY, double grow) const
{
    const TQRPrinter *p = Printer();
    if (!p)
        return {};
    const int x1 = p->XPos(OfsX + SizeLeft());
    const int y1 = p->YPos(OfsY + SizeTop());
    const int x2 = p->XPos(OfsX + SizeLeft() + SizeWidth());
    const int y2 = p->YPos(OfsY + SizeTop() + SizeHeight() + grow);
    return QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1));
}

void TQRPrintable::PrintBackground(const QRect &r) const
{
    TQRPrinter *p = Printer();
    if (!p || Transparent || Color == clNone || r.isEmpty())
        return;
    p->Canvas()->FillRect(r.left(), r.top(), r.right() + 1, r.bottom() + 1, Color);
}

namespace {

// A pen width of the layout (screen pixels) in 0.01 mm.
int controlPenWidth(int pixels)
{
    // An inch is 96 pixels and 2540 hundredths of a millimetre, so 1 pixel gives 26 and 2 give 53.
    return int(std::lround(pixels * 2540.0 / 96.0));
}

}  // namespace

void TQRPrintable::PrintFrame(const QRect &r) const
{
    TQRPrinter *p = Printer();
    if (!p || !Frame.AnyFrame() || Frame.Style == TQRPenStyle::psClear || Frame.Width <= 0)
        return;
    TQRCanvas *c = p->Canvas();
    // Other elements draw on the same canvas, so its pen is put back at the end.
    const TQRPen saved = c->Pen;
    c->Pen.Color = Frame.Color;
    c->Pen.Style = Frame.Style;
    c->Pen.Mode = TQRPenMode::pmCopy;
    c->Pen.Width = controlPenWidth(Frame.Width);
    // Lines lie on the outer edges, one unit past the inclusive corners, so frames of touching
    // elements fall on the same line.
    const int x1 = r.left(), y1 = r.top(), x2 = r.right() + 1, y2 = r.bottom() + 1;
    if (Frame.DrawTop)
        c->Line(x1, y1, x2, y1);
    if (Frame.DrawBottom)
        c->Line(x1, y2, x2, y2);
    if (Frame.DrawLeft)
        c->Line(x1, y1, x1, y2);
    if (Frame.DrawRight)
        c->Line(x2, y1, x2, y2);
    c->Pen = saved;
}

// ---------------------------------------------------------------- registry

namespace {

// The name keeps the letter case it was registered with, for listing; the key in the table is the
// same name in upper case.
struct QRClassEntry
{
    QString name;
    TQRClassFactory factory;
};

QHash<QString, QRClassEntry> &qrClassRegistry()
{
    // Built at first use, so other source files can register their classes during static
    // initialisation without depending on the order in which files are initialised.
    static QHash<QString, QRClassEntry> registry = [] {
        QHash<QString, QRClassEntry> r;
        auto add = [&r](const char *name, TQRClassFactory f) {
            const QString n = QString::fromLatin1(name);
            r.insert(n.toUpper(), {n, std::move(f)});
        };
        add("TQuickRep", [](QObject *o) -> TQRControl * { return new TQuickRep(o); });
        add("TQRBand", [](QObject *o) -> TQRControl * { return new TQRBand(o); });
        add("TQRChildBand", [](QObject *o) -> TQRControl * { return new TQRChildBand(o); });
        add("TQRGroup", [](QObject *o) -> TQRControl * { return new TQRGroup(o); });
        add("TQRSubDetail", [](QObject *o) -> TQRControl * { return new TQRSubDetail(o); });
        add("TQRLabel", [](QObject *o) -> TQRControl * { return new TQRLabel(o); });
        add("TQRDBText", [](QObject *o) -> TQRControl * { return new TQRDBText(o); });
        add("TQRExpr", [](QObject *o) -> TQRControl * { return new TQRExpr(o); });
        add("TQRSysData", [](QObject *o) -> TQRControl * { return new TQRSysData(o); });
        add("TQRMemo", [](QObject *o) -> TQRControl * { return new TQRMemo(o); });
        add("TQRRichText", [](QObject *o) -> TQRControl * { return new TQRRichText(o); });
        add("TQRImage", [](QObject *o) -> TQRControl * { return new TQRImage(o); });
        add("TQRDBImage", [](QObject *o) -> TQRControl * { return new TQRDBImage(o); });
        add("TQRShape", [](QObject *o) -> TQRControl * { return new TQRShape(o); });
        return r;
    }();
    return registry;
}

}  // namespace

void RegisterQRClass(const QString &className, TQRClassFactory factory)
{
    // Registering a name again replaces the earlier entry, even one of the engine's own kinds.
    qrClassRegistry().insert(className.toUpper(), {className, std::move(factory)});
}

TQRControl *CreateQRControl(const QString &className, QObject *Owner)
{
    const auto it = qrClassRegistry().constFind(className.toUpper());
    // An entry may hold an empty factory, and calling an empty std::function would throw.
    if (it == qrClassRegistry().constEnd() || !it->factory)
        return nullptr;
    return it->factory(Owner);
}

bool IsQRClassRegistered(const QString &className)
{
    return qrClassRegistry().contains(className.toUpper());
}

QStringList RegisteredQRClasses()
{
    QStringList names;
    for (const QRClassEntry &e : std::as_const(qrClassRegistry()))
        names << e.name;
    // QHash yields its entries in no defined order, so the list is sorted to come out the same
    // each time.
    names.sort(Qt::CaseInsensitive);
    return names;
}

// Names are compared without regard to case, against the owner and its direct children. With base
// QRLabel and children QRLabel1 and qrlabel3, n = 1 is taken and QRLabel2 is returned. Without an
// owner the result is base + 1.
QString UniqueQRName(const QObject *owner, const QString &base)
{
    for (int n = 1;; ++n) {
        const QString name = base + QString::number(n);
        bool taken = false;
        if (owner) {
            if (owner->objectName().compare(name, Qt::CaseInsensitive) == 0)
                taken = true;
            for (const QObject *o : owner->children())
                if (o->objectName().compare(name, Qt::CaseInsensitive) == 0) {
                    taken = true;
                    break;
                }
        }
        if (!taken)
            return name;
    }
}
