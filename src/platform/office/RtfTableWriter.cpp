/*
 * Writes a table to the device as it comes, row by row, without holding the document in memory.
 * The constructor writes the document head and prepares the row definition that addRow() repeats
 * before each row. All output goes through put(), which throws when the device takes less than it
 * was given. finish() has to be called after the last row, as the destructor does not close the
 * document.
 */
#include "platform/office/RtfTableWriter.h"

#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"

#include <QIODevice>

#include <algorithm>

namespace kw::office {

namespace {
// The text width of an A4 page with 2 cm margins, in twips.
constexpr int kPageWidth = 9638;
}  // namespace

RtfTableWriter::RtfTableWriter(QIODevice &out, int columns) : out_(out), columns_(std::max(1, columns))
{
    put("{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049"
        "{\\fonttbl{\\f0\\fswiss\\fcharset204 Arial;}}"
        "\\paperw11906\\paperh16838\\margl1134\\margr1134\\margt1134\\margb1134\\fs20\n");
    rowHead_ = "\\trowd\\trgaph70\\trleft0";
    // \cellx takes the right edge from the left margin, so edges add up: three columns end at
    // 3212, 6424 and 9636. The minimum of 300 makes tables of more than 32 columns wider than the
    // page.
    const int width = std::max(300, kPageWidth / columns_);
    for (int c = 1; c <= columns_; ++c) {
        rowHead_ += "\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10"
                    "\\clbrdrr\\brdrs\\brdrw10\\cellx";
        rowHead_ += QByteArray::number(c * width);
    }
    rowHead_ += '\n';
}

RtfTableWriter::~RtfTableWriter() = default;

void RtfTableWriter::put(const QByteArray &bytes)
{
    if (out_.write(bytes) != bytes.size())
        throw kw::Exception(QStringLiteral("Ошибка записи документа: %1").arg(out_.errorString()));
}

QByteArray RtfTableWriter::escape(const QString &text)
{
    QByteArray r;
    r.reserve(text.size() + 8);
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u == u'\\' || u == u'{' || u == u'}') {
            r += '\\';
            r += char(u);
        } else if (u == u'\t') {
            r += "\\tab ";
        } else if (u == u'\r') {
            continue;
        } else if (u == u'\n') {
            r += "\\line ";
        } else if (u >= 0x20 && u < 0x80) {
            r += char(u);
        } else if (u < 0x20) {
            r += ' ';
        } else {
            const int b = kw::codePageByte(kw::CodePage::Win1251, u);
            if (b >= 0x80) {
                static const char hex[] = "0123456789abcdef";
                r += "\\'";
                r += hex[(b >> 4) & 15];
                r += hex[b & 15];
            } else {
                r += "\\u";
                r += QByteArray::number(qint16(u));
                r += '?';
            }
        }
    }
    return r;
}

void RtfTableWriter::addRow(const QStringList &cells, bool bold)
{
    QByteArray row = rowHead_;
    for (int c = 0; c < columns_; ++c) {
        row += "\\pard\\intbl ";
        const QString v = c < cells.size() ? cells[c] : QString();
        if (bold)
            row += "{\\b " + escape(v) + "}";
        else
            row += escape(v);
        row += "\\cell\n";
    }
    row += "\\row\n";
    put(row);
}

void RtfTableWriter::finish()
{
    if (finished_)
        return;
    finished_ = true;
    put("\\pard\\par\n}\n");
}

}  // namespace kw::office
