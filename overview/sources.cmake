target_sources(kelmora_overview PRIVATE
  overview/FoldedTextCounts.cpp overview/FoldedTextCounts.h
  overview/OverviewBuilder.cpp overview/OverviewBuilder.h
  overview/OverviewSheet.cpp overview/OverviewSheet.h
  overview/OverviewStats.cpp overview/OverviewStats.h
)
