#pragma once

// The stock of a Velmora data area (the pharmacy program's Paradox tables), read for the
// goods cards: the goods rows of its receipt documents that are still in stock, with the
// names of their goods, producers, countries, bodies, supplier, storage and document reason.
// The tables are read once, for reading only (TTableSnapshot), and joined in memory, so
// nothing is written into the data area and no temporary table is left behind.

#include <QList>
#include <QString>

class TClientDataSet;
class TMyWait;

// A storage of a data area: an agents row with issklad = 1.
struct TVelmoraStorage
{
    QString ID;    // the id as text (the key of the storage's check in the settings)
    QString Name;
};

// The storages of the data area in Folder, ordered by name. Raises when the agents table
// cannot be read.
QList<TVelmoraStorage> VelmoraStorages(const QString &Folder);

// The goods rows (pr_tovar) of the receipts (pr_nakl) of the data area whose remaining
// quantity (ostat) is not 0 and not empty, of the storages whose ids StorageIDs lists (every
// storage when it is empty), into Result: the receipt's data, nomer, sklad, factura, agent,
// osnov; the row's id, kart, nn, ostat, rs_cena, firstcena, seria, sertif, analize, barcode,
// em, idanalize, idsertif, srok, producer, sroksertif, datesertif, dateanalize, tamog, nds,
// datepassport, passport, gost, sorti, regn; then the goods' name, ed, maxprocent (tovar by
// nn), name_producer and country (producer by the row's producer), name_country (country by
// the producer's country), name_sertif and name_analize (sertif by idsertif, idanalize),
// name_post and name_storage (agents by agent, sklad) and name_osnov (osnov by osnov). A
// name with no row to come from is empty. Wait, when given, shows "Сбор данных" and the
// progress (70 once the rows are chosen, 100 at the end). Raises, naming the table, when a
// table or one of its columns is missing or cannot be read.
void CollectVelmoraCards(const QString &Folder, const QStringList &StorageIDs, TClientDataSet &Result,
                         TMyWait *Wait = nullptr);
