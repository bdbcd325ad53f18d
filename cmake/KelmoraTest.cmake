# kelmora_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [ENV ...] [C_LOCALE_TOO] [WM])
# Builds one Qt Test executable and registers it with ctest on the offscreen platform, in the
# users' locale (bg_BG.UTF-8; an inherited LC_ALL is cleared so that it cannot override it).
# C_LOCALE_TOO registers it a second time, as name_c_locale, under the C locale.
# With WM it runs instead on a private X server managed by openbox (tests/support/run-with-wm.sh),
# for what only a real window manager shows: frames, the work area, focus, activation. WM tests
# carry the label "wm".
# Each registration gets its own scratch HOME and XDG folders, so no test touches the user's files,
# emptied before every run, so that no run sees what an earlier one left there.
function(kelmora_add_test)
  cmake_parse_arguments(T "C_LOCALE_TOO;WM" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(NOT T_LIBS)
    set(T_LIBS kelmora_core)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} Qt6::Test)
  target_compile_definitions(${T_NAME} PRIVATE
    KELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KELMORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(T_WM)
    list(APPEND T_LABELS wm)
  endif()
  _kelmora_register_test(${T_NAME} ${T_NAME} "${T_WM}" "${T_LABELS}" "${T_TIMEOUT}"
    "LANG=bg_BG.UTF-8;LC_ALL=;${T_ENV}")
  if(T_C_LOCALE_TOO)
    _kelmora_register_test(${T_NAME}_c_locale ${T_NAME} "${T_WM}" "${T_LABELS}" "${T_TIMEOUT}"
      "LANG=C;LC_ALL=C;${T_ENV}")
  endif()
endfunction()

# Registers executable exe as test name with its own scratch folders and the given environment.
function(_kelmora_register_test name exe wm labels timeout env)
  # Each run starts with emptied scratch folders (tests/support/run-fresh.sh).
  set(fresh ${PROJECT_SOURCE_DIR}/tests/support/run-fresh.sh)
  if(wm)
    add_test(NAME ${name}
      COMMAND ${fresh} ${PROJECT_SOURCE_DIR}/tests/support/run-with-wm.sh $<TARGET_FILE:${exe}>)
    set(platform xcb)
  else()
    add_test(NAME ${name} COMMAND ${fresh} $<TARGET_FILE:${exe}>)
    set(platform offscreen)
  endif()
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/${name}.home)
  file(MAKE_DIRECTORY ${scratch}/config ${scratch}/data ${scratch}/runtime)
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${timeout}
    LABELS "${labels}"
    ENVIRONMENT "QT_QPA_PLATFORM=${platform};KELMORA_SCRATCH=${scratch};HOME=${scratch};XDG_CONFIG_HOME=${scratch}/config;XDG_DATA_HOME=${scratch}/data;XDG_RUNTIME_DIR=${scratch}/runtime;ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1;KELMORA_PYTHON=/usr/bin/python3;${env}")
endfunction()
