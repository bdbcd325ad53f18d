#pragma once

#include "records/FaultRecordList.h"
#include "records/RecordFilter.h"
#include "records/YearChanges.h"

#include <QString>
#include <memory>
#include <vector>

// What the grid lists, as a value: the export and the overview take a copy of it and read
// nothing of the window.
struct Listing {
    FaultRecordsPtr records; // the loaded year; never null
    int year = 0;            // the tree's year; 0 while no year is loaded
    int month = 0;           // the period: 1..12, or 0 for the whole year
    FilterQuery query;       // the filter the rows were made with, "only open" and a narrowing
    int sortColumn = 0;      // the heading the rows are sorted by (0: file order)
    Qt::SortOrder sortOrder = Qt::AscendingOrder;
    std::vector<quint32> rows; // the listed record indexes, in the grid's order
    QString title; // "Повреди за месец Март 2009 г."; empty while nothing is listed
    // The grid's row count, heading included, as a string grid of at least its minimum rows
    // holds the listing: the export's walk over the rows reads this many.
    int gridRowCount = 0;
    bool onlyChanges = false; // "Само промените": only records new, cleared or changed
    // The records' states since the last look; null on the first look or once seen.
    std::shared_ptr<const YearChanges> changes;

    // The exported sheet's title: the period's, naming the filter when one is applied.
    QString exportTitle() const
    {
        return (query.isEmpty() ? title : title + query.titleSuffix()) +
               (onlyChanges ? QStringLiteral(" — само промените") : QString());
    }
};
