# Code page and field access: the text library, below records and profiles.
target_sources(kelmora_text PRIVATE
  records/Cp1251.cpp records/Cp1251.h
  records/RecordFormat.cpp records/RecordFormat.h
  records/RecordText.cpp records/RecordText.h
)
target_sources(kelmora_records PRIVATE
  records/FaultRecordList.cpp records/FaultRecordList.h
  records/GridSorter.cpp records/GridSorter.h
  records/ListingSorter.cpp records/ListingSorter.h
  records/MonthNames.cpp records/MonthNames.h
  records/RecordFilter.cpp records/RecordFilter.h
  records/RecordGridModel.cpp records/RecordGridModel.h
  records/SortPrimitives.cpp records/SortPrimitives.h
  records/SortRanker.h
  records/SortWeights.cpp records/SortWeights.h
  records/YearChanges.cpp records/YearChanges.h
)
