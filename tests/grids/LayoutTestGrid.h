/*
 * Keeps columns, settings and fonts in plain containers behind IGridLayoutTarget, so that layout
 * code can be run and checked without a real grid. A test designs the columns with add(), lets a
 * saver work through the interface and then looks at the public members. Several of the
 * interface's changing calls also append a line to one shared list, which shows the order they
 * came in; changes to a column, a move, a removal, a font or the menu leave no line there.
 */
#pragma once
// A small in-memory grid carrying a layout saver: columns, grid settings, a
// focusable widget and a popup menu, with a record of the calls a restore
// makes (for the order checks).

#include "grids/kwdbGridSaver.h"

#include <map>
#include <QMenu>
#include <QPointer>
#include <QWidget>

// A window class of its own, as the program's list windows have.
class TGoodsForm : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
};

namespace kw::test {

// The widget is its own layout target, so layoutObject() and widget() both return this object.
class LayoutTestGrid : public QWidget, public IGridLayoutTarget
{
public:
    explicit LayoutTestGrid(QWidget *parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("Grid1"));
        setFocusPolicy(Qt::StrongFocus);
        // Written straight into the map, so these starting values leave nothing in the record of
        // calls.
        settings[TGridSetting::Color] = int(clWindow);
        settings[TGridSetting::FixedColor] = int(clBtnFace);
        settings[TGridSetting::CellHeights] = 100;
        settings[TGridSetting::CheckTitle] = true;
    }

    QString formClass = QStringLiteral("TForm1");
    QList<TLayoutColumn> columns;
    std::map<TGridSetting, QVariant> settings;
    TLayoutFont font, titleFont;
    QStringList fields;
    QStringList calls;
    // Columns made during a restore count from 100, which keeps their IDs apart from the designed
    // ones that start at 0.
    int nextID = 100;
    QPointer<QMenu> menu;
    int afterRestoreCount = 0;

    // Appends a designed column; returns it for further changes.
    TLayoutColumn &add(const QString &field, const QString &caption, int width = 64)
    {
        // Colours and fonts are copied from the grid as it stands now, so a test that wants others
        // must change them before adding columns.
        TLayoutColumn c;
        c.ID = columns.size();
        c.FieldName = field;
        c.Caption = caption;
        c.Width = width;
        c.Color = settings[TGridSetting::Color].toInt();
        c.TitleColor = settings[TGridSetting::FixedColor].toInt();
        c.Font = font;
        c.TitleFont = titleFont;
        columns.append(c);
        // Two columns may show the same field, but the field is listed once.
        if (!fields.contains(field))
            fields.append(field);
        // The reference points into the list and is valid only until the next column is added.
        return columns.last();
    }
    QStringList order() const
    {
        QStringList r;
        for (const auto &c : columns)
            r << c.FieldName;
        return r;
    }
    // Gives the first match if several columns show the field, and -1 if none does.
    int indexOf(const QString &field) const
    {
        for (int i = 0; i < columns.size(); ++i)
            if (columns[i].FieldName == field)
                return i;
        return -1;
    }

    QObject *layoutObject() override { return this; }
    QString ownerClassName() const override { return formClass; }
    QString gridName() const override { return objectName(); }
    int columnCount() const override { return columns.size(); }
    TLayoutColumn column(int index) const override { return columns.at(index); }
    void setColumn(int index, const TLayoutColumn &c) override { columns[index] = c; }
    void moveColumn(int from, int to) override
    {
        // The column is taken out and put back at its final index: moving 0 to 2 turns A, B, C
        // into B, C, A.
        if (from != to)
            columns.move(from, to);
    }
    // Unlike add(), this sets no width, colours or fonts and does not extend the list of fields.
    int addColumn(const QString &fieldName) override
    {
        TLayoutColumn c;
        c.ID = nextID++;
        c.FieldName = fieldName;
        c.Caption = fieldName;
        columns.append(c);
        calls << QStringLiteral("addColumn ") + fieldName;
        return columns.size() - 1;
    }
    void removeColumnByID(int id) override
    {
        // Searched by ID because indexes shift as columns move. An unknown ID changes nothing.
        for (int i = 0; i < columns.size(); ++i)
            if (columns[i].ID == id) {
                columns.removeAt(i);
                return;
            }
    }
    // Differs from the width of 64 that add() gives, so a test can tell which of the two was used.
    int defaultColumnWidth(int) const override { return 77; }
    QVariant setting(TGridSetting which) const override
    {
        auto it = settings.find(which);
        // A setting never stored reads as 0, not as an invalid value.
        return it == settings.end() ? QVariant(0) : it->second;
    }
    void setSetting(TGridSetting which, const QVariant &value) override
    {
        settings[which] = value;
        calls << QStringLiteral("set %1").arg(int(which));
    }
    TLayoutFont gridFont(bool title) const override { return title ? titleFont : font; }
    void setGridFont(bool title, const TLayoutFont &f) override { (title ? titleFont : font) = f; }
    void startLayout() override { calls << QStringLiteral("startLayout"); }
    void stopLayout() override { calls << QStringLiteral("stopLayout"); }
    QWidget *widget() const override { return const_cast<LayoutTestGrid *>(this); }
    // Null once the menu has been deleted, as the pointer follows its life.
    QMenu *popupMenu() const override { return menu; }
    void setPopupMenu(QMenu *m) override { menu = m; }
    QStringList fieldNames() const override { return fields; }
    void afterRestore(QObject *) override
    {
        ++afterRestoreCount;
        calls << QStringLiteral("afterRestore");
    }
};

}  // namespace kw::test
