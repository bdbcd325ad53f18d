target_sources(kelmora_ui PRIVATE
  app/AppIcon.cpp app/AppIcon.h
  app/FormShell.cpp
  app/Gauge.cpp app/Gauge.h
  app/MyUtils.cpp app/MyUtils.h
  app/QuitSignals.cpp app/QuitSignals.h
  app/SingleInstance.cpp app/SingleInstance.h
  app/UiSeams.cpp app/UiSeams.h
  app/Unit1.cpp app/Unit1.h
)
