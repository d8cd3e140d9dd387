#pragma once
// QR codes drawn into a bitmap, a stream or a file (BMP), for scripts.
//
// Error correction L, the smallest version that holds the data, no quiet zone.
// Encoding numbers: 0 automatic (numeric, else alphanumeric, else bytes:
// ISO-8859-1 when every character fits, else UTF-8), 1 numeric, 2 alphanumeric,
// 3 ISO-8859-1, 4 UTF-8, 5 UTF-8 with a byte-order mark; any other number acts
// as 0. Each module is Scale x Scale pixels of FColor on BColor; black on white
// gives a monochrome (1 bit) bitmap. Failures raise kw::Exception: data that do
// not fit a QR symbol or the chosen encoding "QR-код не построен: <reason>".

#include "platform/widgets/TColor.h"

#include <QByteArray>
#include <QString>

class QIODevice;
class QImage;

// The dark modules of the code: rows of booleans, width x width.
struct TQRCodeMatrix
{
    int Width = 0;
    QByteArray Modules;  // Width * Width bytes, 1 dark
    bool Dark(int x, int y) const { return Modules.at(y * Width + x) != 0; }
};
TQRCodeMatrix EncodeQRCode(const QString &Code, int Encoding = 0);

void GenerateQRCodeToBMP(const QString &Code, QImage &BMP, int Scale = 1, int Encoding = 0, TColor BColor = clWhite,
                         TColor FColor = clBlack);
// The bitmap in the BMP file format, written at the stream's position.
void GenerateQRCodeToStream(const QString &Code, QIODevice &Stream, int Scale = 1, int Encoding = 0,
                            TColor BColor = clWhite, TColor FColor = clBlack);
QByteArray GenerateQRCodeToBytes(const QString &Code, int Scale = 1, int Encoding = 0, TColor BColor = clWhite,
                                 TColor FColor = clBlack);
// Replaces the file only when the whole bitmap was written (a failure leaves the
// old file, or none).
void GenerateQRCodeToFile(const QString &Code, const QString &Filename, int Scale = 1, int Encoding = 0,
                          TColor BColor = clWhite, TColor FColor = clBlack);

// The script module TCallMethodQRCode (and the small TBitmap class it takes),
// added to the script engine's module list once.
void InstallQRCodeScripts();
