target_sources(kelmora_core PRIVATE
  profiles/PasswordScramble.cpp profiles/PasswordScramble.h
  profiles/ProfileStore.cpp profiles/ProfileStore.h
)
target_sources(kelmora_ui PRIVATE
  profiles/FormProfiles.cpp
)
