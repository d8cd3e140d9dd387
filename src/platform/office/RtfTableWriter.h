#pragma once

// A table as an RTF document (Windows-1251, which word processors open as a document):
// one table row per added row, one cell per value, empty cells kept. The first row added
// can be the header (bold). Characters outside Windows-1251 are written as Unicode escapes.

#include <QByteArray>
#include <QString>
#include <QStringList>

class QIODevice;

namespace kw::office {

class RtfTableWriter
{
public:
    // Rows have `columns` cells (shorter rows are filled with empty cells, longer ones cut).
    RtfTableWriter(QIODevice &out, int columns);
    ~RtfTableWriter();
    RtfTableWriter(const RtfTableWriter &) = delete;
    RtfTableWriter &operator=(const RtfTableWriter &) = delete;

    void addRow(const QStringList &cells, bool bold = false);
    // Ends the document; raises when the device did not take everything.
    void finish();

    // A text as RTF (control characters escaped, Windows-1251 bytes as \'xx).
    static QByteArray escape(const QString &text);

private:
    void put(const QByteArray &bytes);

    QIODevice &out_;
    int columns_;
    QByteArray rowHead_;
    bool finished_ = false;
};

}  // namespace kw::office
