target_sources(kelmora_export PRIVATE
  export/ChartSheet.h
  export/ChartSheetWriter.cpp
  export/ChartSheetWriter.h
  export/ExcelAutomation.h
  export/ExportFileName.cpp
  export/ExportFileName.h
  export/ExportJob.cpp
  export/ExportJob.h
  export/ExportSequence.cpp
  export/ExportSequence.h
  export/ExportStop.cpp
  export/ExportStop.h
  export/ExportTarget.cpp
  export/ExportTarget.h
  export/XlsxAutomation.cpp
  export/XlsxAutomation.h
  export/XlsxSheet.cpp
  export/XlsxSheet.h
)
target_sources(kelmora_ui PRIVATE
  export/FormExport.cpp
)
