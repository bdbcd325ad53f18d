target_sources(kelmora_core PRIVATE
)
target_sources(kelmora_ui PRIVATE
  export/FormExport.cpp
)
