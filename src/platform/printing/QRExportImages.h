#pragma once
// The picture filters of the export (one file per page at 150 dots an inch).

#include <QString>

#include <memory>

class QTemporaryFile;
class TQRExportFilter;

// A file of the export being written: a new file beside the target (same folder, same
// extension) that commit() renames over the target. A rename replaces whatever stands at
// the name (a link of another user too) and never writes through it; a target left
// uncommitted is removed. Failures raise "Не могу записать файл <target>: <reason>".
class TQRExportTarget
{
public:
    explicit TQRExportTarget(const QString &fileName);
    ~TQRExportTarget();
    TQRExportTarget(const TQRExportTarget &) = delete;
    TQRExportTarget &operator=(const TQRExportTarget &) = delete;

    const QString &fileName() const { return fileName_; }
    QString tempPath() const;
    // Writes the bytes to the temporary file (replacing its content).
    void write(const QByteArray &bytes);
    void commit();

private:
    QString fileName_;
    std::unique_ptr<QTemporaryFile> temp_;
};

// The filter for "BMP", "JPG"/"JPEG", "TIFF"/"TIF" or "GIF".
std::unique_ptr<TQRExportFilter> MakeQRImageExportFilter(const QString &extension);
