#pragma once
// Helpers of the report engine's tests: layouts built in code, the texts of
// prepared pages, and the poppler tools that read PDF files back.

#include "platform/printing/QRElements.h"
#include "platform/printing/QRPrinter.h"
#include "platform/printing/QuickRep.h"
#include "support/QtPrinters.h"

#include <QFile>
#include <QFontDatabase>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace printingtest {

// A layout held by a container object, as a window holds its report.
class LayoutBuilder
{
public:
    LayoutBuilder() : owner_(std::make_unique<QObject>())
    {
        report_ = new TQuickRep(owner_.get());
        report_->SetName(QStringLiteral("QuickRep1"));
        report_->Page.TopMarginMM = report_->Page.BottomMarginMM = 10;
        report_->Page.LeftMarginMM = report_->Page.RightMarginMM = 10;
    }
    TQuickRep *report() const { return report_; }
    QObject *owner() const { return owner_.get(); }

    // A band of the type, heightMM high.
    TQRBand *band(TQRBandType type, double heightMM)
    {
        TQRBand *b = report_->CreateBand(type);
        QRectF r = b->BoundsMM();
        r.setHeight(heightMM);
        b->SetBoundsMM(r);
        return b;
    }
    template <typename T>
    T *element(TQRControl *parent, double leftMM, double topMM, double widthMM, double heightMM)
    {
        auto *e = new T(owner_.get());
        e->SetName(UniqueQRName(owner_.get(), QString::fromLatin1(T::staticMetaObject.className()).mid(1)));
        e->SetParent(parent);
        e->SetBoundsMM(QRectF(leftMM, topMM, widthMM, heightMM));
        return e;
    }
    TQRLabel *label(TQRControl *parent, const QString &caption, double leftMM, double topMM, double widthMM = 80,
                    double heightMM = 5)
    {
        auto *l = element<TQRLabel>(parent, leftMM, topMM, widthMM, heightMM);
        l->Caption = caption;
        return l;
    }
    TQRMemo *memo(TQRControl *parent, const QStringList &lines, double leftMM, double topMM, double widthMM,
                  double heightMM)
    {
        auto *m = element<TQRMemo>(parent, leftMM, topMM, widthMM, heightMM);
        m->Lines = lines;
        m->AutoStretch = true;
        return m;
    }

    // The detail band prints `count` times (records 1..count).
    void detailRecords(int count)
    {
        auto left = std::make_shared<int>(count);
        report_->OnNeedData = [left](TQuickRep *, bool &more) {
            more = *left > 0;
            if (more)
                --*left;
        };
    }

private:
    std::unique_ptr<QObject> owner_;
    TQuickRep *report_ = nullptr;
};

// The texts of a page in placing order.
inline QStringList pageTexts(const TQRPrinter &p, int page)
{
    return p.PageTexts(page);
}

// The first text item of the pages equal to `text` (page and item), or nullptr.
inline const TQRPageItem *findText(const TQRPrinter &p, const QString &text, int *pageOut = nullptr)
{
    for (int i = 0; i < p.PageCount(); ++i)
        for (const TQRPageItem &item : p.Page(i).Items)
            if (item.Kind == TQRItemKind::Text && item.Text == text) {
                if (pageOut)
                    *pageOut = i;
                return &item;
            }
    return nullptr;
}

// Runs a poppler tool and returns its standard output (empty on failure).
inline QString runPoppler(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

inline QString pdfText(const QString &pdfFile)
{
    return runPoppler(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdfFile, QStringLiteral("-")});
}

inline QString pdfInfo(const QString &pdfFile)
{
    return runPoppler(QStringLiteral("pdfinfo"), {pdfFile});
}

// Whether the texts occur in `haystack` in this order.
inline bool inOrder(const QString &haystack, const QStringList &texts)
{
    qsizetype at = 0;
    for (const QString &t : texts) {
        const qsizetype found = haystack.indexOf(t, at);
        if (found < 0)
            return false;
        at = found + t.size();
    }
    return true;
}

// Liberation Sans Regular as the only face of a family "Single Sans" (names of the
// same length swapped), so that Qt draws its bold and italic by itself.
// `restricted` marks its licence as forbidding embedding.
inline int addSingleFaceFamily(const QString &family, bool restricted)
{
    QFile ttf(QStringLiteral("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"));
    if (!ttf.open(QIODevice::ReadOnly))
        return -1;
    QByteArray font = ttf.readAll();
    const QByteArray ascii = family.toLatin1();
    if (ascii.size() != 15)
        return -1;
    QByteArray utf16;
    for (char c : ascii) {
        utf16 += '\0';
        utf16 += c;
    }
    font.replace(QByteArray("Liberation Sans"), ascii);
    font.replace(QByteArray("\0L\0i\0b\0e\0r\0a\0t\0i\0o\0n\0 \0S\0a\0n\0s", 30), utf16);
    if (restricted) {
        const int tables = (quint8(font[4]) << 8) | quint8(font[5]);
        for (int i = 0; i < tables; ++i) {
            const char *entry = font.constData() + 12 + 16 * i;
            if (QByteArray(entry, 4) == "OS/2") {
                const int offset = (quint8(entry[8]) << 24) | (quint8(entry[9]) << 16) | (quint8(entry[10]) << 8) |
                                   quint8(entry[11]);
                font[offset + 8] = 0;
                font[offset + 9] = 2;
            }
        }
    }
    const int id = QFontDatabase::addApplicationFontFromData(font);
    return id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(family) ? id : -1;
}

}  // namespace printingtest
