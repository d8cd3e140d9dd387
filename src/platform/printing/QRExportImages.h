#pragma once
// The picture filters of the export (one file per page at 150 dots an inch).

#include <QString>

#include <memory>

class TQRExportFilter;

// The filter for "BMP", "JPG"/"JPEG", "TIFF"/"TIF" or "GIF".
std::unique_ptr<TQRExportFilter> MakeQRImageExportFilter(const QString &extension);
