target_sources(kelmora_core PRIVATE
  records/Cp1251.cpp records/Cp1251.h
  records/FaultRecordList.cpp records/FaultRecordList.h
  records/GridSorter.cpp records/GridSorter.h
  records/MonthNames.cpp records/MonthNames.h
  records/RecordFilter.cpp records/RecordFilter.h
  records/RecordFormat.cpp records/RecordFormat.h
  records/RecordGridModel.cpp records/RecordGridModel.h
  records/RecordText.cpp records/RecordText.h
  records/SortPrimitives.cpp records/SortPrimitives.h
  records/SortRanker.h
  records/SortWeights.cpp records/SortWeights.h
)
target_sources(kelmora_ui PRIVATE
  records/FormBrowse.cpp
  records/FormFilter.cpp
  records/MatchHighlightDelegate.cpp records/MatchHighlightDelegate.h
  records/FormRecords.cpp
  records/RecordGridView.cpp records/RecordGridView.h
)
