target_sources(kelmora_core PRIVATE
)
target_sources(kelmora_ui PRIVATE
  retrieval/FormRetrieval.cpp
)
