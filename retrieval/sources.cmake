target_sources(kelmora_retrieval PRIVATE
  retrieval/FetchedFiles.cpp retrieval/FetchedFiles.h
  retrieval/FetchPlan.cpp retrieval/FetchPlan.h
  retrieval/FtpClient.cpp retrieval/FtpClient.h
  retrieval/StreamedYear.cpp retrieval/StreamedYear.h
  retrieval/TransferMonitor.cpp retrieval/TransferMonitor.h
  retrieval/Unzip.cpp retrieval/Unzip.h
  retrieval/ZipStream.cpp retrieval/ZipStream.h
  retrieval/YearCache.cpp retrieval/YearCache.h
  retrieval/YearFetch.cpp retrieval/YearFetch.h
  retrieval/YearWatch.cpp retrieval/YearWatch.h
)
