#pragma once
// The printable elements of the engine: the label family (label, data text,
// expression, system data, memo), rich text, image, data image and shape.

#include "platform/printing/QRControls.h"

#include <memory>

class QImage;
class QTextDocument;
class TDataSet;
class TQREvaluator;
struct TQREvResult;

// Texts of one line or many: the caption is cut into lines at line breaks and,
// with WordWrap, at the element's width. AutoSize fits the width to a text of one
// line (keeping the aligned edge); AutoStretch grows the element (and its band)
// down to every line.
class TQRCustomLabel : public TQRPrintable
{
    Q_OBJECT
public:
    explicit TQRCustomLabel(QObject *Owner = nullptr);

    QString Caption;
    TQRAlignment Alignment = TQRAlignment::taLeftJustify;
    bool AutoSize = true;
    bool AutoStretch = false;
    bool WordWrap = true;

    // May change the text at each print.
    std::function<void(TQRCustomLabel *Sender, QString &Value)> OnPrint;

    double PrintHeight() override;
    void Print(double OfsX, double OfsY) override;
    void PaintEditor(QPainter &painter, const QRect &rect) override;
    // With AutoSize the width of the widest line (at least as wide as the screen font
    // draws it), against the aligned edge, as a print places it.
    QRect EditorRect(const QRect &rect) const override;
    QString DesignText() const override;

    // The text a print shows, before OnPrint.
    virtual QString PrintText();
    // The lines of the last print (for the band's growth and for tests).
    const QStringList &PrintedLines() const { return lines_; }

protected:
    // Fixes what the element prints this time: the text (after OnPrint) in lines.
    void layOut(const QString &text);
    void forgetLayout() { laidOut_ = false; }

private:
    QStringList lines_;
    QList<int> lineWidths_;  // 0.01 mm
    int lineHeight_ = 0;     // 0.01 mm
    int ascent_ = 0;
    int textWidth_ = 0;      // the widest line
    bool laidOut_ = false;
};

class TQRLabel : public TQRCustomLabel
{
    Q_OBJECT
public:
    explicit TQRLabel(QObject *Owner = nullptr);
};

// A field of a data set (filled by the data part of the engine).
class TQRDBText : public TQRCustomLabel
{
    Q_OBJECT
public:
    explicit TQRDBText(QObject *Owner = nullptr);
    TDataSet *DataSet = nullptr;
    QString DataField;
    QString Mask;
    QString PrintText() override;
    QString DesignText() const override;
};

// An expression over the report's data (evaluated by the data part of the engine).
class TQRExpr : public TQRCustomLabel
{
    Q_OBJECT
public:
    explicit TQRExpr(QObject *Owner = nullptr);
    ~TQRExpr() override;
    QString Expression;
    QString Mask;
    bool ResetAfterPrint = false;  // aggregates start over after each print
    QString PrintText() override;
    QString DesignText() const override;
    // The value at the current records (error values carry their text).
    TQREvResult Value();
    void Prepare() override;
    void Unprepare() override;
    void Print(double OfsX, double OfsY) override;
    void QRNotification(QObject *Sender, TQRNotifyOperation Operation) override;

private:
    std::unique_ptr<TQREvaluator> evaluator_;
    QObject *master_ = nullptr;
};

// Facts of the run: time, date, both, page number, report title, detail count and
// the number of the detail printing; Text goes in front.
class TQRSysData : public TQRCustomLabel
{
    Q_OBJECT
public:
    explicit TQRSysData(QObject *Owner = nullptr);
    TQRSysDataType Data = TQRSysDataType::qrsTime;
    QString Text;
    double PrintHeight() override;
    void Print(double OfsX, double OfsY) override;
    QString PrintText() override;
    QString DesignText() const override;

private:
    int measuredPage_ = -1;
};

class TQRMemo : public TQRCustomLabel
{
    Q_OBJECT
public:
    explicit TQRMemo(QObject *Owner = nullptr);
    QStringList Lines;
    QString PrintText() override;
    QString DesignText() const override;
};

// Formatted text held in a text document; it wraps at the element's width and,
// with AutoStretch, grows the element and its band.
class TQRRichText : public TQRPrintable
{
    Q_OBJECT
public:
    explicit TQRRichText(QObject *Owner = nullptr);
    ~TQRRichText() override;

    TQRAlignment Alignment = TQRAlignment::taLeftJustify;
    bool AutoStretch = false;

    QTextDocument *Document() const { return document_.get(); }
    // The text as plain lines (the element's font) or as HTML.
    QStringList Lines() const;
    void SetLines(const QStringList &lines);
    void SetHtml(const QString &html);
    // Rich text (RTF); a damaged text raises and leaves the element as it was.
    void SetRtf(const QByteArray &rtf);
    // A file of text lines: RTF when it begins as RTF, else plain text (UTF-8 or Windows-1251).
    void LoadFromFile(const QString &fileName);

    double PrintHeight() override;
    void Print(double OfsX, double OfsY) override;
    void PaintEditor(QPainter &painter, const QRect &rect) override;
    QString DesignText() const override;

private:
    void applyFontAndAlignment();
    std::unique_ptr<QTextDocument> document_;
    int layoutHeight_ = 0;  // 0.01 mm, of the last PrintHeight
};

class TQRImage : public TQRPrintable
{
    Q_OBJECT
public:
    explicit TQRImage(QObject *Owner = nullptr);
    ~TQRImage() override;

    QImage Picture() const;
    void SetPicture(const QImage &picture);
    bool Stretch = false;  // fill the element, else the picture's own size (96 pixels an inch)
    bool Center = false;
    bool AutoSize = false;

    void Print(double OfsX, double OfsY) override;
    void PaintEditor(QPainter &painter, const QRect &rect) override;

private:
    std::unique_ptr<QImage> picture_;
};

// A picture from a data set's field (filled by the data part of the engine).
class TQRDBImage : public TQRPrintable
{
    Q_OBJECT
public:
    explicit TQRDBImage(QObject *Owner = nullptr);
    TDataSet *DataSet = nullptr;
    QString DataField;
    bool Stretch = false;
    bool Center = false;
    bool AutoSize = false;
    QString DesignText() const override;
};

class TQRShape : public TQRPrintable
{
    Q_OBJECT
public:
    explicit TQRShape(QObject *Owner = nullptr);
    TQRShapeType Shape = TQRShapeType::qrsRectangle;
    TQRPen Pen;
    double RoundFactor = 0.1;  // rounded corners: this share of the shorter side

    void Print(double OfsX, double OfsY) override;
    void PaintEditor(QPainter &painter, const QRect &rect) override;
};
