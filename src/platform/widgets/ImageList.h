#pragma once
// A numbered list of pictures of one size, the way menus, tool bars and
// alerts pick their pictures by index.

#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <QVector>

class TImageList : public QObject
{
    Q_OBJECT
public:
    TImageList(int Width, int Height, QObject *parent = nullptr);

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int Count() const { return int(FItems.size()); }

    // Appends a picture (scaled to the list's size when it has another one)
    // and returns its index. HiRes, when given, is the same picture at twice
    // the size for screens with a device pixel ratio of 2.
    int Add(const QPixmap &Picture, const QPixmap &HiRes = QPixmap());
    // Replaces the picture at Index (ignored outside the list).
    void Replace(int Index, const QPixmap &Picture, const QPixmap &HiRes = QPixmap());
    void Clear();

    // A null pixmap or icon for an index outside the list.
    QPixmap Pixmap(int Index) const;
    QIcon Icon(int Index) const;

private:
    struct Item
    {
        QPixmap picture;
        QIcon icon;
    };
    Item makeItem(const QPixmap &Picture, const QPixmap &HiRes) const;
    QPixmap fitted(const QPixmap &Picture, int w, int h) const;

    int FWidth;
    int FHeight;
    QVector<Item> FItems;
};
