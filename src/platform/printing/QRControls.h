#pragma once
// The layout model of the banded report engine: what every report, band and
// printable element shares, and the registry of element kinds.
//
// Every control is a QObject owned by the layout's container (the window that
// holds the report, or the report itself); its placement parent is the report
// (for bands) or a band (for elements), and the order of a parent's controls is
// the drawing order (the last one on top). Bounds are kept in millimetres; the
// pixel bounds layouts store are whole pixels of the parent's client area at the
// report's zoom (96 pixels an inch at 100), and the report's units give a third
// view of the same place.

#include "platform/printing/QRTypes.h"

#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>

class QPainter;
class QRect;
class TQRCustomBand;
class TQRPrinter;
class TQuickRep;

class TQRControl : public QObject
{
    Q_OBJECT
public:
    explicit TQRControl(QObject *Owner = nullptr);
    ~TQRControl() override;

    QString Name() const { return objectName(); }
    void SetName(const QString &name) { setObjectName(name); }
    QObject *Owner() const { return parent(); }
    // The class name layouts store ("TQRLabel", "TQRBand").
    QString ClassName() const;

    // Placement: the report for bands, a band for elements. A control put on a
    // parent comes last (on top) among its controls.
    TQRControl *Parent() const { return parent_; }
    void SetParent(TQRControl *parent);
    const QList<TQRControl *> &Controls() const { return controls_; }
    void BringToFront();
    void SendToBack();

    // The report the control is placed on (itself for a report), or nullptr.
    virtual TQuickRep *ParentReport() const;
    // Panels: the report and its bands.
    virtual bool IsPanel() const { return false; }

    bool Enabled = true;  // a control switched off is not printed
    bool Visible = true;
    TQRFrame Frame;
    TQRFont Font;
    TColor Color = clWhite;
    TQRBrush Brush;

    // Bounds as whole pixels of the parent's client area at the report's zoom.
    virtual int Left() const;
    virtual int Top() const;
    virtual int Width() const;
    virtual int Height() const;
    virtual void SetLeft(int value);
    virtual void SetTop(int value);
    virtual void SetWidth(int value);
    virtual void SetHeight(int value);
    void SetBounds(int left, int top, int width, int height);

    // Bounds in the report's units.
    double SizeLeft() const;
    double SizeTop() const;
    double SizeWidth() const;
    double SizeHeight() const;
    void SetSizeLeft(double value);
    void SetSizeTop(double value);
    void SetSizeWidth(double value);
    void SetSizeHeight(double value);

    // Bounds in millimetres.
    virtual QRectF BoundsMM() const { return bounds_; }
    virtual void SetBoundsMM(const QRectF &bounds) { bounds_ = bounds; }

    // The report's zoom (100 without a report) and units (millimetres without one).
    int Zoom() const;
    TQRUnit Units() const;

protected:
    QRectF bounds_;

private:
    void detachFromParent();

    TQRControl *parent_ = nullptr;
    QList<TQRControl *> controls_;
};

// The base of the report and its bands.
class TQRBasePanel : public TQRControl
{
    Q_OBJECT
public:
    explicit TQRBasePanel(QObject *Owner = nullptr);
    bool IsPanel() const override { return true; }
};

// Notifications a report sends to the elements that asked for them.
enum class TQRNotifyOperation : int { qrMasterDataAdvanced = 0, qrBandPrinted = 1, qrBandSizeChange = 2 };

// The base of every printable element. A run calls, for each element of a band
// that prints: PrintHeight (which fixes what the element prints this time and the
// height it needs), then Print with the band's place on the page. Kinds override
// these, Prepare/Unprepare (before and after a run), QRNotification and the
// editor's PaintEditor.
class TQRPrintable : public TQRControl
{
    Q_OBJECT
public:
    explicit TQRPrintable(QObject *Owner = nullptr);

    // The band the element is placed on, or nullptr.
    TQRCustomBand *ParentBand() const;

    bool Transparent = false;

    virtual void Prepare() {}
    virtual void Unprepare() {}
    // The height in the report's units the element takes at this print: its own
    // height, or more when it stretches with its content.
    virtual double PrintHeight();
    // Draws the element on the report's printer; OfsX and OfsY are the place of
    // the parent band's top left corner on the page, in the report's units. The
    // band's growth at this print is ParentBand()->Expanded().
    virtual void Print(double OfsX, double OfsY);
    virtual void QRNotification(QObject *Sender, TQRNotifyOperation Operation);
    // Paints the element in the layout editor into its pixel rectangle.
    virtual void PaintEditor(QPainter &painter, const QRect &rect);
    // The pixel rectangle the editor paints the element into when its bounds are
    // `rect`: the bounds, or the room it takes on paper where that differs.
    virtual QRect EditorRect(const QRect &rect) const { return rect; }
    // What the editor shows of the element (a label's caption, a field's name).
    virtual QString DesignText() const;

protected:
    // The printer the element prints on (the report's), or nullptr.
    TQRPrinter *Printer() const;
    // The element's rectangle on the page in 0.01 mm, its height grown by `grow`
    // report units.
    QRect PageRect(double OfsX, double OfsY, double grow = 0) const;
    // The background (unless transparent) and the frame over that rectangle.
    void PrintBackground(const QRect &pageRect) const;
    void PrintFrame(const QRect &pageRect) const;
};

// Element kinds by class name, so that layouts kept as text and variant files
// create them: the engine's own kinds are registered already; others (a
// full-height shape, a bar code) are added by the parts that build them.
using TQRClassFactory = std::function<TQRControl *(QObject *Owner)>;
void RegisterQRClass(const QString &className, TQRClassFactory factory);
template <typename T>
void RegisterQRClass()
{
    RegisterQRClass(QString::fromLatin1(T::staticMetaObject.className()),
                    [](QObject *Owner) -> TQRControl * { return new T(Owner); });
}
// A new control of a registered class (the name's letter case ignored), or nullptr.
TQRControl *CreateQRControl(const QString &className, QObject *Owner);
bool IsQRClassRegistered(const QString &className);
QStringList RegisteredQRClasses();

// The name base + n for the smallest n from 1 that no object owned by `owner` bears.
QString UniqueQRName(const QObject *owner, const QString &base);
