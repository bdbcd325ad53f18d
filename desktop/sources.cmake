target_sources(kelmora_desktop PRIVATE
  desktop/DesktopNotifier.cpp desktop/DesktopNotifier.h
  desktop/NewFaultsNotice.cpp desktop/NewFaultsNotice.h
)
