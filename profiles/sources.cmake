target_sources(kelmora_profiles PRIVATE
  profiles/PasswordScramble.cpp profiles/PasswordScramble.h
  profiles/Profile.cpp profiles/Profile.h
  profiles/ProfileEditor.cpp profiles/ProfileEditor.h
  profiles/ProfileStore.cpp profiles/ProfileStore.h
  profiles/SettingsPassword.cpp profiles/SettingsPassword.h
)
