#pragma once

// The parts of an ".xlsx" package read and changed one by one, for work that edits a
// workbook's XML where the cell model would lose what it does not hold (drawings, print
// settings, parts of other programs). Reading is bounded by ExcelLimits(); saving copies
// every part that was not changed as it is stored.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <set>

namespace kw::office {

class XlsxPackage
{
public:
    // Opens the package; a file that is no archive raises EExcelError with the office
    // layer's "Не могу прочитать книгу Excel: " message.
    explicit XlsxPackage(const QString &fileName);
    ~XlsxPackage();
    XlsxPackage(const XlsxPackage &) = delete;
    XlsxPackage &operator=(const XlsxPackage &) = delete;

    const QString &fileName() const { return fileName_; }
    bool contains(const QString &part) const;
    // The part's bytes (a changed part as changed); raises for a missing part and for one
    // beyond the unpacked-size limit.
    QByteArray read(const QString &part) const;
    void replace(const QString &part, const QByteArray &data);
    void remove(const QString &part);

    // Writes the package with its changes at `target` (replacing a file there); raises
    // naming the target. The source package stays as it was.
    void save(const QString &target) const;

private:
    QString fileName_;
    struct Archive;
    std::unique_ptr<Archive> zip_;
    std::map<QString, QByteArray> replaced_;
    std::set<QString> removed_;
};

}  // namespace kw::office
