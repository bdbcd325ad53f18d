target_sources(kelmora_overview PRIVATE
  overview/FoldedTextCounts.cpp overview/FoldedTextCounts.h
  overview/OverviewBuilder.cpp overview/OverviewBuilder.h
  overview/OverviewSheet.cpp overview/OverviewSheet.h
  overview/OverviewStats.cpp overview/OverviewStats.h
)
target_sources(kelmora_ui PRIVATE
  overview/FormOverview.cpp
  overview/OverviewPanel.cpp overview/OverviewPanel.h
)
find_package(Qt6 REQUIRED COMPONENTS Charts)
target_link_libraries(kelmora_ui PUBLIC Qt6::Charts)
