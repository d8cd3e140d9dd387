#pragma once
// The pieces of the layout editor's edit mode: the selection with its resize
// handles and drag outlines, the rubber band, the marker of a switched-off
// element and the view that draws the layout.
//
// Layout controls are not widgets: the design view paints the report, its bands
// and their elements in report client coordinates (the view's own coordinates;
// the report stands at 0,0), and takes the mouse for all of them. Handles and
// off-markers are small child widgets over the view. Outlines and the rubber
// band are painted by the view over the layout and vanish with the next repaint.

#include <QList>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <array>
#include <memory>

class TQRControl;
class TQuickRep;
class TRepoEdit;

enum class TFrameStyle { fsNone, fsMove, fsSize };

enum class TRectLabType {
    rlTopLeft,
    rlTop,
    rlTopRight,
    rlRight,
    rlBottomRight,
    rlBottom,
    rlBottomLeft,
    rlLeft
};

// A 5 x 5 resize handle of a selected element: black, grey while more than one
// element is selected. Created hidden; its mouse goes to the editor.
class TRectLabel : public QWidget
{
    Q_OBJECT
public:
    TRectLabel(TRepoEdit *Editor, TQRControl *Element, TRectLabType Id, QWidget *View);
    const TRectLabType ID;
    TRepoEdit *const editor;
    QPointer<TQRControl> Element;
    // Pressed to start a drag: the handle stays in place, not drawn, until the release
    // (the widget pressed keeps the mouse for the whole drag).
    bool Held = false;
    bool Grey() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// The marker of a switched-off element: a red 5 x 5 square at 5,5 inside it,
// shown exactly while the element is switched off.
class tEnabledLab : public QWidget
{
    Q_OBJECT
public:
    tEnabledLab(TQRControl *Element, QWidget *View);
    QPointer<TQRControl> Element;

protected:
    void paintEvent(QPaintEvent *) override;
};

// The outline dragged instead of a selected element, in report client
// coordinates. Move subtracts its arguments from both edges of each axis, Size
// subtracts from left and top and adds to right and bottom.
struct TSelectedFrame
{
    TFrameStyle FrameStyle = TFrameStyle::fsMove;
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    void RESET(int ALeft, int ATop, int AWidth, int AHeight);
    void Move(int dx, int dy);
    void Size(int dl, int dt, int dr, int db);
    // A move outline: grey, two pixels, inside the bounds; a size outline: a dotted focus
    // rectangle.
    void Paint(QPainter &painter) const;
};

// The rubber band, in report client coordinates.
struct TSelectedRegionFrame
{
    int FirstX = 0, FirstY = 0, LastX = 0, LastY = 0;
    // The smaller coordinates first.
    QRect BoundsRect() const;
    void Paint(QPainter &painter) const;
};

// The selected elements in selection order. An element entering the list gets
// its eight handles (hidden) and an element leaving it loses them; after each
// entry the handles are placed and the panel refreshes its buttons.
class TSELECTEDList
{
public:
    explicit TSELECTEDList(TRepoEdit *ARepoEdit) : RepoEdit(ARepoEdit) {}
    ~TSELECTEDList();
    TSELECTEDList(const TSELECTEDList &) = delete;
    TSELECTEDList &operator=(const TSELECTEDList &) = delete;

    TRepoEdit *const RepoEdit;

    int Count() const { return int(entries_.size()); }
    TQRControl *Items(int Index) const;
    int IndexOf(const TQRControl *Element) const;
    bool Contains(const TQRControl *Element) const { return IndexOf(Element) >= 0; }
    QList<TQRControl *> Elements() const;
    void Add(TQRControl *Element);
    void Remove(TQRControl *Element);
    void Clear();

    // The handles of a selected element (by TRectLabType), or nullptr.
    TRectLabel *Handle(const TQRControl *Element, TRectLabType Id) const;
    // The drag outline of a selected element, or nullptr.
    TSelectedFrame *Frame(const TQRControl *Element) const;
    TSelectedFrame *SetFrame(const TQRControl *Element, TFrameStyle Style);
    void DestroyFrame(const TQRControl *Element);

private:
    struct Entry
    {
        QPointer<TQRControl> element;
        std::array<QPointer<TRectLabel>, 8> handles;
        std::unique_ptr<TSelectedFrame> frame;
    };
    void dropHandles(Entry &e);
    QList<std::shared_ptr<Entry>> entries_;
};

// The report, its bands (with their type) and their elements as the editor
// shows them; the mouse over it goes to the editor.
class TRepoEditDesignView : public QWidget
{
    Q_OBJECT
public:
    TRepoEditDesignView(TRepoEdit *Editor, TQuickRep *Report, QWidget *Parent);
    QSize sizeHint() const override;
    // Follows the report's size after a band or the zoom changed.
    void FitReport();

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPointer<TRepoEdit> editor_;
    QPointer<TQuickRep> report_;
};

// The text naming a band type in the design view.
QString BandTypeText(int BandType);
