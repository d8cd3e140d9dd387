#pragma once
// Paints prepared pages on any painter: the screen, a printer, a PDF writer, an
// image. Pen modes draw as copy; fonts are the pages' own.

#include <qnamespace.h>

#include <QtGlobal>

class QPainter;
class QRectF;
class TQRPrinter;

// Paints page `index` (from 0) of `pages` stretched over `target` (device
// coordinates of the painter). Nothing is painted outside the page's items.
void PaintQRPage(QPainter &painter, const TQRPrinter &pages, int index, const QRectF &target);

// The Qt pen style of a page item's pen style (TQRPenStyle); psClear gives Qt::NoPen.
Qt::PenStyle QRQtPenStyle(quint8 style);
