/*
 * Pictures are brought to the list's fixed size once, when they are stored, so a lookup by index
 * just hands back a finished pixmap or icon. Add and Replace both go through makeItem, which calls
 * fitted for the normal picture and again, at doubled size, for the high-resolution one. An index
 * is a position in FItems and stays valid until Clear.
 */
#include "platform/widgets/ImageList.h"

#include <QPainter>

TImageList::TImageList(int Width, int Height, QObject *parent)
    : QObject(parent), FWidth(qMax(1, Width)), FHeight(qMax(1, Height))
{
}

QPixmap TImageList::fitted(const QPixmap &Picture, int w, int h) const
{
    if (Picture.isNull())
        return QPixmap();
    QPixmap src = Picture;
    // At ratio 1 the sizes compared and the size painted below are both in real pixels.
    src.setDevicePixelRatio(1.0);
    if (src.width() == w && src.height() == h)
        return src;
    // Centred on a transparent square, never stretched out of proportion.
    QPixmap out(w, h);
    out.fill(Qt::transparent);
    const QPixmap scaled = src.scaled(w, h, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter p(&out);
    // A 32x16 picture for a 16x16 list scales to 16x8 and is drawn at (0, 4).
    p.drawPixmap((w - scaled.width()) / 2, (h - scaled.height()) / 2, scaled);
    return out;
}

TImageList::Item TImageList::makeItem(const QPixmap &Picture, const QPixmap &HiRes) const
{
    Item item;
    item.picture = fitted(Picture, FWidth, FHeight);
    item.icon.addPixmap(item.picture);
    if (!HiRes.isNull()) {
        QPixmap hi = fitted(HiRes, FWidth * 2, FHeight * 2);
        // Ratio 2 gives the doubled pixmap the same logical size as the normal one, which lets
        // QIcon choose it for dense screens.
        hi.setDevicePixelRatio(2.0);
        item.icon.addPixmap(hi);
    }
    return item;
}

int TImageList::Add(const QPixmap &Picture, const QPixmap &HiRes)
{
    FItems.push_back(makeItem(Picture, HiRes));
    return int(FItems.size()) - 1;
}

void TImageList::Replace(int Index, const QPixmap &Picture, const QPixmap &HiRes)
{
    if (Index < 0 || Index >= FItems.size())
        return;
    FItems[Index] = makeItem(Picture, HiRes);
}

void TImageList::Clear() { FItems.clear(); }

QPixmap TImageList::Pixmap(int Index) const
{
    if (Index < 0 || Index >= FItems.size())
        return QPixmap();
    return FItems[Index].picture;
}

QIcon TImageList::Icon(int Index) const
{
    if (Index < 0 || Index >= FItems.size())
        return QIcon();
    return FItems[Index].icon;
}
