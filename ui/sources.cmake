# The window: the main window and the panels it composes, each panel in the folder of what it
# shows. Only this library includes widgets, and these folders hold nothing else.
target_sources(kelmora_ui PRIVATE
  ui/browse/BrowseChanges.cpp
  ui/browse/BrowseFilter.cpp
  ui/browse/BrowsePanel.cpp ui/browse/BrowsePanel.h
  ui/browse/BrowseRefresh.cpp
  ui/browse/BrowseSort.cpp
  ui/browse/DetailPanel.cpp ui/browse/DetailPanel.h
  ui/browse/ElidedLabel.cpp ui/browse/ElidedLabel.h
  ui/browse/Listing.h
  ui/browse/MatchHighlightDelegate.cpp ui/browse/MatchHighlightDelegate.h
  ui/browse/RecordGridView.cpp ui/browse/RecordGridView.h
  ui/browse/SeenTracker.cpp ui/browse/SeenTracker.h
  ui/export/ExportController.cpp ui/export/ExportController.h
  ui/fetch/FetchBar.cpp ui/fetch/FetchBar.h
  ui/fetch/Gauge.cpp ui/fetch/Gauge.h
  ui/fetch/ProgressStrip.cpp ui/fetch/ProgressStrip.h
  ui/fetch/YearFollow.cpp ui/fetch/YearFollow.h
  ui/overview/OverviewChartStyle.cpp ui/overview/OverviewChartStyle.h
  ui/overview/OverviewController.cpp ui/overview/OverviewController.h
  ui/overview/OverviewPanel.cpp ui/overview/OverviewPanel.h
  ui/settings/SettingsIcon.cpp ui/settings/SettingsIcon.h
  ui/settings/SettingsPanel.cpp ui/settings/SettingsPanel.h
  ui/settings/SettingsPanelFields.cpp
  ui/shell/AppIcon.cpp ui/shell/AppIcon.h
  ui/shell/FloatingPanel.cpp ui/shell/FloatingPanel.h
  ui/shell/FormParts.cpp ui/shell/FormParts.h
  ui/shell/MainWindow.cpp ui/shell/MainWindow.h
  ui/shell/MainWindowShell.cpp
  ui/shell/MainWindowSize.cpp
  ui/shell/MyUtils.cpp ui/shell/MyUtils.h
  ui/shell/QuitSignals.cpp ui/shell/QuitSignals.h
  ui/shell/SingleInstance.cpp ui/shell/SingleInstance.h
  ui/shell/UiSeams.cpp ui/shell/UiSeams.h
)
find_package(Qt6 REQUIRED COMPONENTS Charts)
target_link_libraries(kelmora_ui PUBLIC Qt6::Charts)
