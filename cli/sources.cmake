target_sources(kelmora_cli PRIVATE
  cli/CommandLine.cpp cli/CommandLine.h
  cli/ExportCommand.cpp cli/ExportCommand.h
)
target_compile_definitions(kelmora_cli PRIVATE KELMORA_VERSION="${PROJECT_VERSION}")
