#pragma once

// The statement of the goods cards window: the stock cards (CARDS) or the
// rows of the suppliers' invoices next to their exchange-wide counterparts,
// the registry price and the bad-series check of each row, narrowed by the
// window's filters. Every value the user typed or picked goes in as a
// parameter.

#include "platform/rtl/Variant.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <utility>

// The sources, in the order of the window's list.
enum TCardsSource { csInvoices = 0, csCards = 1 };

// A choice with an "is set" item, an "is not set" item and a typed text:
// Item 0 adds nothing, 1 the first named item, 2 the second, -1 the Text.
struct TCardsChoice
{
    int Item = 0;
    QString Text;
};

// A picker: a chosen id, or (Id 0) the typed text.
struct TCardsPick
{
    qint64 Id = 0;
    QString Text;
};

constexpr int CardsRegisterCount = 5;  // goods, producer, country, certifying, analysing body

struct TCardsFilter
{
    int Source = csInvoices;
    QString Storage;                // cards only
    int Stock = 0;                  // 0 all, 1 "Непроданные", 2 "Нулевые", 3 "Отрицательные" (cards only)
    TCardsPick Producer, Org;
    QDate DateMin, DateMax;
    TCardsChoice Seria;             // 1 "Непустые серии", 2 "Без серий"
    QString Card;
    TCardsChoice Barcode, Certif, Analize, Regn, Tamog;
    int Recepted = 0;               // 1 "Рецептурные", 2 "Не требуется"
    int LiveNeed = 0;               // 1 "Жизненноважные", 2 "Остальные"
    QString NumberDoc;
    QDate Srok, SrokCertif;
    bool BadAll = false;
    std::array<bool, 6> BadKinds{};  // kinds 1..6
    QDate BadDateMin, BadDateMax;
    int BadDateKind = 0;            // 0 "Дата забраковки", 1 "Дата регистрации в базе"
    TCardsPick Letter;
    std::array<int, CardsRegisterCount> Registered{};  // 0 "Все", 1 "Зарегистрированные", 2 "Незарегистрированные"
    int Order = 0;                  // index into CardsOrderItems()
};

struct TCardsStatement
{
    QString SQL;
    QList<std::pair<QString, kw::Variant>> Params;
};

// The fixed part of each source's statement (up to the conditions).
QString CardsSourceSQL(int Source);
// The whole statement with its parameters (dates as date-times, texts as texts).
TCardsStatement BuildCardsStatement(const TCardsFilter &F);

// The captions of the lists the filters choose from.
QStringList CardsSourceItems();
QStringList CardsOrderItems();
QStringList CardsStockItems();
// The column a sort order item sorts by (" CODE " ...).
QString CardsOrderClause(int Order);
